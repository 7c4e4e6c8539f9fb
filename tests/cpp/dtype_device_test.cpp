/*
 * Pins down dtype_size, the ranking promote_dtypes applies, and how device names are parsed,
 * including values outside the enumeration and names that must be refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "device.h"
#include "dtype.h"

using namespace tavro;

TEST(DTypeSize, FiveTypesAndOutsideValues) {
    EXPECT_EQ(dtype_size(DType::Float32), 4u);
    EXPECT_EQ(dtype_size(DType::Float64), 8u);
    EXPECT_EQ(dtype_size(DType::Int32), 4u);
    EXPECT_EQ(dtype_size(DType::Int64), 8u);
    EXPECT_EQ(dtype_size(DType::Bool), 1u);
    // Values outside the five enumerators, above or below them, have size 0.
    EXPECT_EQ(dtype_size(static_cast<DType>(5)), 0u);
    EXPECT_EQ(dtype_size(static_cast<DType>(-1)), 0u);
}

TEST(PromoteDTypes, RankingIsSymmetric) {
    const DType order[] = {DType::Bool, DType::Int32, DType::Int64, DType::Float32,
                           DType::Float64};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            // The result is whichever type comes later in order, so swapping the arguments gives
            // the same type.
            EXPECT_EQ(promote_dtypes(order[i], order[j]), order[std::max(i, j)]);
        }
    }
    // A value outside the five ranks below bool's neighbours but never wins.
    EXPECT_EQ(promote_dtypes(static_cast<DType>(7), DType::Int32), DType::Int32);
    EXPECT_EQ(promote_dtypes(static_cast<DType>(7), static_cast<DType>(7)), DType::Bool);
}

TEST(DeviceName, AnyLetterCaseOfTheTwoNames) {
    EXPECT_EQ(Device("CPU"), Device(DeviceType::CPU));
    // The != operator is checked as well as ==.
    EXPECT_FALSE(Device("Cpu") != Device(DeviceType::CPU));
    EXPECT_EQ(Device("cUdA").type(), DeviceType::CUDA);
    EXPECT_EQ(Device(DeviceType::CUDA).type_string(), "cuda");
    EXPECT_EQ(Device(DeviceType::CPU).type_string(), "cpu");
}

TEST(DeviceName, OtherNamesThrowWithTheNameAsPassed) {
    // Surrounding spaces, unknown names, the empty name, a suffix and non-ASCII bytes are each
    // refused.
    for (const char* name : {" cpu", "cpu ", "gpu", "", "cpu0", "\xc3\x87PU"}) {
        EXPECT_THROW(Device{name}, std::invalid_argument) << name;
    }
    try {
        Device d("GPU");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The message carries the name exactly as passed, not lowercased.
        EXPECT_STREQ(e.what(), "Unknown device type: GPU");
    }
}
