/*
 * Tests how Storage owns its block and its allocator, and whether CPUAllocator's large blocks hold
 * every requested byte. RecordingAllocator forwards each call to a CPUAllocator and writes an
 * entry in a Journal the test owns. After a Storage is gone, the test can then check which calls
 * happened, in what order, and with which pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage.h"

using namespace tavro;

namespace {

// Records every call so the order of allocation, release and destruction can
// be checked.
struct Journal {
    std::vector<std::string> events;
    // The last pointer handed out and the last one given back; comparing them shows the same block
    // was released.
    void* allocated = nullptr;
    void* released = nullptr;
};

class RecordingAllocator : public Allocator {
public:
    explicit RecordingAllocator(Journal& journal) : journal_(journal) {}
    void* allocate(uint64_t nbytes) override {
        journal_.events.push_back("allocate " + std::to_string(nbytes));
        journal_.allocated = inner_.allocate(nbytes);
        return journal_.allocated;
    }
    void deallocate(void* ptr) override {
        journal_.events.push_back("deallocate");
        journal_.released = ptr;
        inner_.deallocate(ptr);
    }
    // The destroy entry marks when the last reference to the allocator is dropped.
    ~RecordingAllocator() override { journal_.events.push_back("destroy"); }

private:
    // Held by reference, so the Journal must outlive the allocator; each test declares the Journal
    // first.
    Journal& journal_;
    CPUAllocator inner_;
};

}  // namespace

TEST(Storage, ZeroBytesStillOwnsAUniqueBlock) {
    Journal journal;
    {
        auto storage = std::make_shared<Storage>(0, std::make_shared<RecordingAllocator>(journal));
        // A zero-byte request still yields a non-null block, which is later deallocated.
        EXPECT_NE(storage->data(), nullptr);
        EXPECT_EQ(storage->nbytes(), 0u);
    }
    EXPECT_EQ(journal.events, (std::vector<std::string>{"allocate 0", "deallocate", "destroy"}));
}

TEST(Storage, DeallocatesOnceWithItsPointerBeforeTheAllocatorGoes) {
    Journal journal;
    {
        auto storage = std::make_shared<Storage>(64, std::make_shared<RecordingAllocator>(journal));
        EXPECT_EQ(storage->data(), journal.allocated);
    }
    // The block goes back while the allocator is still alive, before its destruction.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"allocate 64", "deallocate", "destroy"}));
    EXPECT_EQ(journal.released, journal.allocated);
}

TEST(Storage, FailedAllocationFreesNothingAndReleasesTheAllocator) {
    Journal journal;
    auto allocator = std::make_shared<RecordingAllocator>(journal);
    std::weak_ptr<Allocator> watch = allocator;
    // Half the address space cannot be had, so construction throws.
    EXPECT_THROW(Storage(~uint64_t{0} >> 1, std::move(allocator)), std::bad_alloc);
    // Expired means the failed Storage kept no reference to the allocator it was given.
    EXPECT_TRUE(watch.expired());
    // No deallocate happened for a block that was never obtained.
    EXPECT_EQ(journal.released, nullptr);
}

// Large blocks may be handed out again after they are freed: whatever the
// order of sizes, each block must hold every byte asked for (the sanitized
// build sees any write past its end).
TEST(CPUAllocator, LargeBlocksServeEveryByteAskedFor) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    CPUAllocator allocator;
    // Sizes rise and fall, so a freed block may serve a request of another size; memset writes
    // every byte of each request.
    for (uint64_t nbytes : {6 * kMiB, 5 * kMiB, 6 * kMiB + 1, 4 * kMiB, 9 * kMiB, 7 * kMiB + 3}) {
        void* block = allocator.allocate(nbytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xab, nbytes);
        allocator.deallocate(block);
    }
}
