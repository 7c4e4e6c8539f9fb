#pragma once

namespace tavro::python {

// The library keeps recently freed large blocks for reuse (storage.h), and
// they must never make a request fail that would fit without them. Tensor
// memory and the matrix workspace give them back themselves; this makes
// every other failing request do so and try once more: C++'s operator new
// (through the new-handler, unless one is already set) and the
// interpreter's own memory for objects and large blocks (through hooks over
// its raw and arena allocators, which serve all of it unless the
// interpreter was told to use other allocators). Once per process.
void release_kept_blocks_when_allocations_fail();

}  // namespace tavro::python
