/*
 * Checks how a DiskDevice sizes, clears, keeps and drops the buffers it owns. The fixture installs
 * a fake backend and an allocation callback before it builds the device, so a test can fill a
 * buffer with a known byte, call one of the allocate or resize methods and compare pointer,
 * length, capacity and contents. The later tests use the callback to refuse an allocation at a
 * chosen point and look at what the device has left. Two tests build the device themselves because
 * the refusal has to be active before the constructor runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "disklib/drive/buffer_memory.h"
#include "disklib/drive/disk_device.h"
#include "tests/support/fake_backend.h"

namespace {

// The capacity each buffer has after construction, 256 * 1024 bytes. Requests up to this size fit
// the memory already held; anything above it forces a new allocation.
constexpr std::uint32_t kInitial = 262144;
// Any non-zero byte serves here, since cleared memory is zero and must be told apart from memory
// left alone.
constexpr std::uint8_t kMark = 0x5A;

// The range is half open and an empty one yields true. The caller must keep `to` within the
// buffer's capacity, because the length member may be smaller than what is inspected.
bool AllAre(const std::uint8_t* buffer, std::uint32_t from, std::uint32_t to, std::uint8_t value) {
    return std::all_of(buffer + from, buffer + to, [value](std::uint8_t b) { return b == value; });
}

// Refuses allocations while the test says so, and undoes that when the test ends.
class AllocationSwitch {
  public:
    AllocationSwitch() {
        // The callback holds a pointer to this object, so the object has to stay at its address
        // for as long as the callback is registered.
        SetBufferAllocationRefusal([this](std::size_t size) { return Refuses(size); });
    }
    // Unregisters the callback before `remaining` disappears; otherwise the next allocation would
    // call into a destroyed object.
    ~AllocationSwitch() { SetBufferAllocationRefusal(nullptr); }
    // Lets `granted` more allocations through, then refuses every further one.
    void RefuseAfter(int granted) { remaining = granted; }
    // A negative count means no limit, which is also the starting state.
    void RefuseNothing() { remaining = -1; }

  private:
    // Counts down on granted requests only. After RefuseAfter(1) the first call sees 1, lowers it
    // to 0 and grants; the second sees 0 and refuses without changing it, so refusal lasts until
    // the count is set again. The requested size plays no part.
    bool Refuses(std::size_t) {
        if (remaining < 0) return false;
        if (remaining == 0) return true;
        --remaining;
        return false;
    }
    int remaining = -1;
};

// Members are built in declaration order and destroyed in reverse, so the device comes last: the
// backend and the callback are in place when it is constructed and still there when it is
// destroyed.
class DiskBuffers : public ::testing::Test {
  protected:
    // The write members repeat the entry of accessBuffers selected by currentAccessBuffer, so the
    // two must agree after every change. The check also holds when the buffer is absent, as both
    // sides are then null and zero.
    void ExpectWriteMembersFollowCurrentBuffer() {
        const DiskDevice::AccessBuffer& current = device.accessBuffers[device.currentAccessBuffer];
        EXPECT_EQ(device.writeBuffer, current.data);
        EXPECT_EQ(device.writeLength, current.length);
        EXPECT_EQ(device.writeCapacity, current.capacity);
    }

    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    AllocationSwitch allocations;
    DiskDevice device{""};
};

// Length and capacity start out equal; they part only when a smaller request follows.
TEST_F(DiskBuffers, ConstructionGivesEveryBufferTwoHundredFiftySixKilobytes) {
    EXPECT_NE(device.dataInBuffer, nullptr);
    EXPECT_NE(device.compareBuffer, nullptr);
    EXPECT_NE(device.dataInBuffer, device.compareBuffer);
    EXPECT_EQ(device.readCapacity, kInitial);
    EXPECT_EQ(device.readLength, kInitial);
    for (const DiskDevice::AccessBuffer& buffer : device.accessBuffers) {
        EXPECT_NE(buffer.data, nullptr);
        EXPECT_EQ(buffer.capacity, kInitial);
        EXPECT_EQ(buffer.length, kInitial);
    }
    EXPECT_EQ(device.currentAccessBuffer, 0);
    ExpectWriteMembersFollowCurrentBuffer();
    EXPECT_NE(device.saveBuffer, nullptr);
    EXPECT_EQ(device.saveCapacity, kInitial);
    EXPECT_EQ(device.saveLength, kInitial);
    EXPECT_NE(device.commandBuffer, nullptr);
    EXPECT_EQ(device.commandCapacity, kInitial);
    EXPECT_EQ(device.commandLength, kInitial);
    // The read buffer handed out to callers is the data-in buffer, not the compare buffer.
    EXPECT_EQ(device.GetReadBuffer(), device.dataInBuffer);
}

TEST_F(DiskBuffers, SmallerReadBufferKeepsTheMemoryAndZeroesOnlyTheRequestedBytes) {
    std::fill(device.dataInBuffer, device.dataInBuffer + kInitial, kMark);
    std::fill(device.compareBuffer, device.compareBuffer + kInitial, kMark);
    // Remembered so that the test can tell reuse from a fresh allocation of the same size.
    std::uint8_t* memory = device.dataInBuffer;

    ASSERT_TRUE(device.AllocateReadBuffer(100));
    EXPECT_EQ(device.dataInBuffer, memory);
    EXPECT_EQ(device.readLength, 100u);
    EXPECT_EQ(device.readCapacity, kInitial);
    EXPECT_TRUE(AllAre(device.dataInBuffer, 0, 100, 0));
    // The mark surviving from byte 100 on shows that clearing stops at the requested length and
    // does not run to the capacity.
    EXPECT_TRUE(AllAre(device.dataInBuffer, 100, kInitial, kMark));
    EXPECT_TRUE(AllAre(device.compareBuffer, 0, kInitial, kMark)) << "compare buffer untouched";
}

// 300000 exceeds 262144, so both buffers are replaced and the capacity becomes exactly the
// request, without rounding. Here the compare buffer is zeroed too, unlike in the case where the
// request fits.
TEST_F(DiskBuffers, LargerReadBufferGivesBothBuffersTheNewSizeZeroed) {
    ASSERT_TRUE(device.AllocateReadBuffer(300000));
    EXPECT_EQ(device.readLength, 300000u);
    EXPECT_EQ(device.readCapacity, 300000u);
    EXPECT_TRUE(AllAre(device.dataInBuffer, 0, 300000, 0));
    EXPECT_TRUE(AllAre(device.compareBuffer, 0, 300000, 0));
}

TEST_F(DiskBuffers, ResizeWithoutClearKeepsTheContentsOfBothBuffers) {
    std::fill(device.dataInBuffer, device.dataInBuffer + kInitial, kMark);
    // A different value from the data-in buffer, so contents copied into the wrong buffer would
    // show.
    std::fill(device.compareBuffer, device.compareBuffer + kInitial, 0x33);

    ASSERT_TRUE(device.ResizeReadBuffer(100, false));
    EXPECT_EQ(device.readLength, 100u);
    EXPECT_TRUE(AllAre(device.dataInBuffer, 0, kInitial, kMark));

    // The length is only 100 at this point, yet all 262144 old bytes must survive. Growth
    // therefore has to copy by the old capacity, not by the current length.
    ASSERT_TRUE(device.ResizeReadBuffer(400000, false));
    EXPECT_EQ(device.readLength, 400000u);
    EXPECT_EQ(device.readCapacity, 400000u);
    EXPECT_TRUE(AllAre(device.dataInBuffer, 0, kInitial, kMark));
    EXPECT_TRUE(AllAre(device.compareBuffer, 0, kInitial, 0x33));
}

TEST_F(DiskBuffers, ResizeWithClearZeroesTheRequestedBytesOfBothBuffers) {
    std::fill(device.dataInBuffer, device.dataInBuffer + kInitial, kMark);
    std::fill(device.compareBuffer, device.compareBuffer + kInitial, kMark);

    // With the clear flag a request that fits zeroes the compare buffer as well, whereas
    // AllocateReadBuffer leaves it untouched in that case.
    ASSERT_TRUE(device.ResizeReadBuffer(1000, true));
    EXPECT_TRUE(AllAre(device.dataInBuffer, 0, 1000, 0));
    EXPECT_TRUE(AllAre(device.compareBuffer, 0, 1000, 0));
    EXPECT_TRUE(AllAre(device.dataInBuffer, 1000, kInitial, kMark));
    EXPECT_TRUE(AllAre(device.compareBuffer, 1000, kInitial, kMark));

    // 262144 + 512 = 262656 no longer fits, so this covers clearing on the growth path.
    ASSERT_TRUE(device.ResizeReadBuffer(kInitial + 512, true));
    EXPECT_EQ(device.readCapacity, kInitial + 512);
    EXPECT_TRUE(AllAre(device.dataInBuffer, 0, kInitial + 512, 0));
    EXPECT_TRUE(AllAre(device.compareBuffer, 0, kInitial + 512, 0));
}

TEST_F(DiskBuffers, SmallerWriteBufferOnlyShortensTheLength) {
    std::fill(device.writeBuffer, device.writeBuffer + kInitial, kMark);
    std::uint8_t* memory = device.writeBuffer;

    ASSERT_TRUE(device.AllocateWriteBuffer(4096));
    EXPECT_EQ(device.writeBuffer, memory);
    EXPECT_EQ(device.writeLength, 4096u);
    EXPECT_EQ(device.writeCapacity, kInitial);
    ExpectWriteMembersFollowCurrentBuffer();
    // The old contents stay readable over the whole capacity: a write buffer is not cleared when
    // it is shortened.
    EXPECT_TRUE(AllAre(device.writeBuffer, 0, kInitial, kMark));
}

TEST_F(DiskBuffers, LargerWriteBufferKeepsThePatternAndStaysTheCurrentAccessBuffer) {
    // The multiplier 7 is odd, so the pattern runs through all 256 byte values before it repeats.
    // A copy shifted by fewer than 256 bytes would fail the comparison below.
    for (std::uint32_t i = 0; i < kInitial; ++i)
        device.writeBuffer[i] = static_cast<std::uint8_t>(i * 7);

    ASSERT_TRUE(device.AllocateWriteBuffer(kInitial * 2));
    EXPECT_EQ(device.writeLength, kInitial * 2);
    EXPECT_EQ(device.writeCapacity, kInitial * 2);
    ExpectWriteMembersFollowCurrentBuffer();
    for (std::uint32_t i = 0; i < kInitial; ++i) {
        ASSERT_EQ(device.writeBuffer[i], static_cast<std::uint8_t>(i * 7)) << i;
    }
    EXPECT_EQ(device.saveCapacity, kInitial * 2) << "save buffer follows the write buffer";
    EXPECT_EQ(device.saveLength, kInitial * 2);
    // The save buffer comes back zeroed after growth, while the write buffer keeps its pattern.
    EXPECT_TRUE(AllAre(device.saveBuffer, 0, kInitial * 2, 0));
}

TEST_F(DiskBuffers, AccessBufferIndexOutsideZeroToFourChangesNothing) {
    // There are five access buffers, so 5 is the first index too high and -1 the first too low.
    for (int index : {5, -1, 100}) {
        SCOPED_TRACE(index);
        // The size is above the capacity on purpose: had the index been accepted, some buffer
        // would have grown.
        EXPECT_FALSE(device.AllocateAccessBuffer(kInitial * 4, index));
        for (const DiskDevice::AccessBuffer& buffer : device.accessBuffers) {
            EXPECT_EQ(buffer.capacity, kInitial);
            EXPECT_EQ(buffer.length, kInitial);
        }
        EXPECT_EQ(device.writeCapacity, kInitial);
        EXPECT_EQ(device.saveCapacity, kInitial);
    }
}

// The current index is 0 after construction, so buffers 2 and 3 are not the ones mirrored by the
// write members, and the save buffer does not follow them.
TEST_F(DiskBuffers, GrowingAnotherAccessBufferLeavesTheWriteAndSaveBuffersAlone) {
    std::fill(device.accessBuffers[2].data, device.accessBuffers[2].data + kInitial, kMark);
    std::uint8_t* writeMemory = device.writeBuffer;

    ASSERT_TRUE(device.AllocateAccessBuffer(kInitial * 2, 2));
    EXPECT_EQ(device.accessBuffers[2].capacity, kInitial * 2);
    EXPECT_EQ(device.accessBuffers[2].length, kInitial * 2);
    EXPECT_TRUE(AllAre(device.accessBuffers[2].data, 0, kInitial, kMark));
    EXPECT_EQ(device.writeBuffer, writeMemory);
    EXPECT_EQ(device.writeCapacity, kInitial);
    EXPECT_EQ(device.saveCapacity, kInitial);

    ASSERT_TRUE(device.AllocateAccessBuffer(10, 3));
    EXPECT_EQ(device.accessBuffers[3].length, 10u);
    EXPECT_EQ(device.writeLength, kInitial);
}

// Addressing the current buffer by its index has the same effect as AllocateWriteBuffer: the write
// members are refreshed, and the save buffer grows along to 262144 + 4096 = 266240 bytes.
TEST_F(DiskBuffers, GrowingTheCurrentAccessBufferMovesTheWriteMembersAndTheSaveBuffer) {
    ASSERT_TRUE(device.AllocateAccessBuffer(kInitial + 4096, 0));
    ExpectWriteMembersFollowCurrentBuffer();
    EXPECT_EQ(device.writeCapacity, kInitial + 4096);
    EXPECT_EQ(device.saveCapacity, kInitial + 4096);

    // Shortening must be copied over as well, or writeLength would still claim the old size.
    ASSERT_TRUE(device.AllocateAccessBuffer(512, 0));
    EXPECT_EQ(device.writeLength, 512u);
    ExpectWriteMembersFollowCurrentBuffer();
}

TEST_F(DiskBuffers, EveryBufferStartsOnAPageBoundaryAlsoAfterGrowing) {
    // The uncached file calls read straight into them.
    auto onPage = [](const std::uint8_t* buffer) {
        return reinterpret_cast<std::uintptr_t>(buffer) % 4096 == 0;
    };
    EXPECT_TRUE(onPage(device.dataInBuffer));
    EXPECT_TRUE(onPage(device.writeBuffer));
    ASSERT_TRUE(device.AllocateReadBuffer(5242880));
    // 6000000 is not a multiple of 4096, so the start must be aligned whatever the size. This also
    // covers growth that carries the old contents over.
    ASSERT_TRUE(device.ResizeReadBuffer(6000000, false));
    ASSERT_TRUE(device.AllocateWriteBuffer(5242880));
    for (const std::uint8_t* buffer :
         {device.dataInBuffer, device.compareBuffer, device.writeBuffer, device.saveBuffer})
        EXPECT_TRUE(onPage(buffer));
}

TEST_F(DiskBuffers, CommandBufferIsZeroedOverTheRequestedLength) {
    std::fill(device.commandBuffer, device.commandBuffer + kInitial, kMark);
    ASSERT_TRUE(device.AllocateCommandBuffer(600));
    EXPECT_EQ(device.commandLength, 600u);
    EXPECT_EQ(device.commandCapacity, kInitial);
    EXPECT_TRUE(AllAre(device.commandBuffer, 0, 600, 0));
    EXPECT_TRUE(AllAre(device.commandBuffer, 600, kInitial, kMark));

    // One byte above the capacity is enough to cause growth, and the new capacity is exactly
    // 262145.
    ASSERT_TRUE(device.AllocateCommandBuffer(kInitial + 1));
    EXPECT_EQ(device.commandLength, kInitial + 1);
    EXPECT_EQ(device.commandCapacity, kInitial + 1);
    EXPECT_TRUE(AllAre(device.commandBuffer, 0, kInitial + 1, 0));
}

// ---- Running out of memory

TEST_F(DiskBuffers, FailedReadBufferLeavesBothReadBuffersAbsent) {
    for (int granted : {0, 1}) {  // the data-in buffer fails, or only the compare buffer does
        SCOPED_TRACE(granted);
        // With 0 the first allocation is refused. With 1 the first succeeds and the second fails,
        // so the buffer already obtained has to be given up again.
        allocations.RefuseAfter(granted);
        EXPECT_FALSE(device.AllocateReadBuffer(kInitial * 2));
        EXPECT_EQ(device.dataInBuffer, nullptr);
        EXPECT_EQ(device.compareBuffer, nullptr);
        EXPECT_EQ(device.readLength, 0u);
        EXPECT_EQ(device.readCapacity, 0u);

        allocations.RefuseNothing();
        // The failure left the capacity at 0, so even 1024 bytes need new memory and the capacity
        // becomes 1024 instead of the initial size.
        ASSERT_TRUE(device.AllocateReadBuffer(1024)) << "a later request allocates again";
        EXPECT_EQ(device.readCapacity, 1024u);
        EXPECT_NE(device.compareBuffer, nullptr);
    }
}

TEST_F(DiskBuffers, FailedResizeWithoutClearLeavesBothReadBuffersAbsent) {
    for (int granted : {0, 1}) {
        SCOPED_TRACE(granted);
        // In the second pass the buffers are absent after the first failure, so this brings them
        // back. It must come before the refusal is switched on.
        ASSERT_TRUE(device.AllocateReadBuffer(1024));
        allocations.RefuseAfter(granted);
        EXPECT_FALSE(device.ResizeReadBuffer(kInitial * 2, false));
        EXPECT_EQ(device.dataInBuffer, nullptr);
        EXPECT_EQ(device.compareBuffer, nullptr);
        EXPECT_EQ(device.readLength, 0u);
        EXPECT_EQ(device.readCapacity, 0u);
        // Without this the allocation at the start of the next pass would be refused.
        allocations.RefuseNothing();
    }
}

TEST_F(DiskBuffers, FailedWriteBufferLeavesItAbsentButKeepsTheSaveBuffer) {
    // The write buffer is asked for first, so its refusal ends the call before the save buffer is
    // touched.
    allocations.RefuseAfter(0);
    EXPECT_FALSE(device.AllocateWriteBuffer(kInitial * 2));
    EXPECT_EQ(device.writeBuffer, nullptr);
    EXPECT_EQ(device.writeLength, 0u);
    EXPECT_EQ(device.writeCapacity, 0u);
    ExpectWriteMembersFollowCurrentBuffer();
    EXPECT_NE(device.saveBuffer, nullptr);
    EXPECT_EQ(device.saveCapacity, kInitial);
}

TEST_F(DiskBuffers, FailedSaveBufferGrowthLeavesWriteAndSaveBuffersAbsent) {
    allocations.RefuseAfter(1);  // the write buffer grows, the save buffer cannot follow
    EXPECT_FALSE(device.AllocateWriteBuffer(kInitial * 2));
    EXPECT_EQ(device.writeBuffer, nullptr);
    EXPECT_EQ(device.writeCapacity, 0u);
    ExpectWriteMembersFollowCurrentBuffer();
    EXPECT_EQ(device.saveBuffer, nullptr);
    EXPECT_EQ(device.saveLength, 0u);
    EXPECT_EQ(device.saveCapacity, 0u);

    allocations.RefuseNothing();
    // Both capacities are 0 by now, so 4096 counts as growth for the write buffer and for the save
    // buffer that follows it.
    ASSERT_TRUE(device.AllocateWriteBuffer(4096)) << "a later request allocates again";
    ExpectWriteMembersFollowCurrentBuffer();
    EXPECT_EQ(device.saveCapacity, 4096u);
}

TEST_F(DiskBuffers, FailedOtherAccessBufferLeavesOnlyThatBufferAbsent) {
    allocations.RefuseAfter(0);
    // Index 4 is the last valid one and not the current buffer, so the loss stays within its own
    // entry.
    EXPECT_FALSE(device.AllocateAccessBuffer(kInitial * 2, 4));
    EXPECT_EQ(device.accessBuffers[4].data, nullptr);
    EXPECT_EQ(device.accessBuffers[4].capacity, 0u);
    EXPECT_EQ(device.accessBuffers[4].length, 0u);
    EXPECT_NE(device.writeBuffer, nullptr);
    EXPECT_EQ(device.writeCapacity, kInitial);
}

TEST_F(DiskBuffers, FailedCommandBufferLeavesItAbsent) {
    allocations.RefuseAfter(0);
    EXPECT_FALSE(device.AllocateCommandBuffer(kInitial * 2));
    EXPECT_EQ(device.commandBuffer, nullptr);
    EXPECT_EQ(device.commandLength, 0u);
    EXPECT_EQ(device.commandCapacity, 0u);
}

TEST(DiskBuffersAtConstruction, ADriveObjectWithoutMemoryStillConstructsWithEveryBufferAbsent) {
    auto fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed(fake);
    AllocationSwitch allocations;
    // Set before the device exists, so every allocation made by the constructor is refused.
    allocations.RefuseAfter(0);
    DiskDevice device("");
    EXPECT_EQ(device.dataInBuffer, nullptr);
    EXPECT_EQ(device.compareBuffer, nullptr);
    EXPECT_EQ(device.readCapacity, 0u);
    for (const DiskDevice::AccessBuffer& buffer : device.accessBuffers) {
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.capacity, 0u);
        EXPECT_EQ(buffer.length, 0u);
    }
    EXPECT_EQ(device.writeBuffer, nullptr);
    EXPECT_EQ(device.saveBuffer, nullptr);
    EXPECT_EQ(device.saveCapacity, 0u);
    EXPECT_EQ(device.commandBuffer, nullptr);
    EXPECT_EQ(device.commandCapacity, 0u);
    // The constructor carries on past the failed buffers and sets its other members as usual.
    EXPECT_EQ(device.vuProtocol, 1);
}

TEST(DiskBuffersAtConstruction, AMissingCompareBufferTakesTheDataInBufferWithIt) {
    auto fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed(fake);
    AllocationSwitch allocations;
    // Grants the data-in buffer and refuses the compare buffer; the read buffers exist as a pair
    // or not at all.
    allocations.RefuseAfter(1);
    DiskDevice device("");
    EXPECT_EQ(device.dataInBuffer, nullptr);
    EXPECT_EQ(device.compareBuffer, nullptr);
    EXPECT_EQ(device.readLength, 0u);
    EXPECT_EQ(device.readCapacity, 0u);
}

}  // namespace
