// The viewer on the simulator: the simulated removable drives, a device whose production
// record the engine wrote, a blank device and a disk of another kind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "engine/record/production_record.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "sim/device.h"
#include "tests/viewer/support/fake_device.h"
#include "tests/viewer/support/produced_sim.h"
#include "viewer/core/device_query.h"

using namespace viewertest;

namespace {

// The fixture's drives are E, a device the engine produced, F, a blank device, G, a foreign disk,
// and C, a fixed drive. sim is declared last, so it is destroyed before the scoped clock and sink.
class ViewerOnSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dynamic-code name given here comes back as the memo's last line.
        sim.AddProducedDevice("dev1", 'E', "KV740C_DYN");
        sim.AddBlankDevice("dev2", 'F');
        sim.Dir().CreateDevice(sim::DeviceConfig::ForeignDisk("stick", 2 * 1024 * 1024));
        sim.Dir().Plug("stick", 'G');
        sim.Dir().AddDrive('C', platform::DRIVE_FIXED);
    }

    std::vector<std::string> Query(const std::string& entry, bool traditional)
    {
        // The simulator's backend is in use only for the length of this one query.
        platform::ScopedDriveBackend use(sim.Backend());
        MemoView view(traditional);
        viewer::QueryDevice(entry, traditional, view);
        return view.Lines;
    }

    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink{sink};
    ProducedSim sim;
};

TEST_F(ViewerOnSimulator, TheDriveListHoldsTheSimulatedRemovableDrives)
{
    platform::ScopedDriveBackend use(sim.Backend());
    // C is fixed, so the list leaves it out.
    EXPECT_EQ(viewer::RemovableDriveList(), (std::vector<std::string>{"E:", "F:", "G:"}));
}

TEST_F(ViewerOnSimulator, ADeviceTheEngineProducedShowsItsRecord)
{
    // The record the engine wrote is decoded here, so the expected capacity can be taken from its
    // FirstAreaSize.
    std::vector<uint8_t> copy = sim.RecordCopy("dev1");
    uint8_t bytes[kProductionRecordSize];
    std::copy(copy.begin(), copy.end(), bytes);
    const TProductionRecord record = DecodeProductionRecord(bytes);
    // Without a record, the memo below would stop at the capacity error.
    ASSERT_NE(record.FirstAreaSize, kNoProductionRecord);
    const std::string mb = std::to_string(record.FirstAreaSize);

    EXPECT_EQ(Query("E:", false), (std::vector<std::string>{
                                      ":) TavoKV740 U盘. ",
                                      ":) 容量: " + mb + " MB ",
                                      ":) IC韧体版本: TAVO PENDRIVE V1.2C",
                                      ":) 量产工具版本: 3.35a 2009/07/22 1428",
                                      ":) 量产日期时间: 2026/01/02 03:04:05",
                                      ":) 量产韧体版本: V1.2 C ",
                                      ":) 记忆体通道: 1",
                                      ":) 记忆体汇流排宽度: 08bit",
                                      ":) 记忆体类型: MLC",
                                      ":) 记忆体每页大小: 2k ",
                                      ":) 记忆体型式选择: Normal Flash",
                                      ":) 记忆体测试等级: Level 5",
                                      ":) 错误检查和纠正数目: 1",
                                      ":) 记忆体测试: HighLevel",
                                      ":) 记忆体读写速度: 50ns",
                                      "--------------------------------------------",
                                      ":) Single plane CacheProg OFF",
                                      ":) Two plane OFF",
                                      ":) Two plane CacheProg OFF",
                                      ":) Dynamic_Code: KV740C_DYN",
                                  }));
    // The traditional memo has the same twenty lines; only the labels change script.
    std::vector<std::string> traditional = Query("E:", true);
    ASSERT_EQ(traditional.size(), 20u);
    EXPECT_EQ(traditional[1], ":) 容量: " + mb + " MB ");
    EXPECT_EQ(traditional[3], ":) 量產工具版本: 3.35a 2009/07/22 1428");
    EXPECT_EQ(traditional[13], ":) 記憶體測試: HighLevel");
    EXPECT_TRUE(sink.Texts().empty());

    // The viewer only reads: the device saw no command that changes it.
    auto device = sim.Dir().Open("dev1");
    // Every command the device logged must be one of the four reads the query sends.
    for (const sim::TraceEntry& e : device->Trace())
        EXPECT_TRUE(e.Kind == "chip-info" || e.Kind == "inquiry" || e.Kind == "read-ram" || e.Kind == "read-capacity")
            << e.Kind;
}

TEST_F(ViewerOnSimulator, ABlankDeviceAndAnotherKindOfDisk)
{
    // A blank device passes the identity check but has no record. A foreign disk fails the
    // identity check.
    EXPECT_EQ(Query("F:", false), (std::vector<std::string>{":) TavoKV740 U盘. ", ":( 容量错误! "}));
    EXPECT_EQ(Query("G:", true), (std::vector<std::string>{":( 無效U盤! "}));
    EXPECT_TRUE(sink.Texts().empty());
}

TEST_F(ViewerOnSimulator, ADeviceMarkedForRejectionShowsOnlyTheFirstLine)
{
    auto cfg = sim::DeviceConfig::Standard("marked", sim::Revision::B, sim::FlashPart{}, 1);
    // This seeds external RAM at 0xB248 with RejectMarker, so the marker read finds it.
    cfg.RamInit.push_back({0xB248, {0x11, 0x19, 0x10, 0x10}});
    sim.Dir().CreateDevice(cfg);
    sim.Dir().Plug("marked", 'H');
    EXPECT_EQ(Query("H:", false), (std::vector<std::string>{":( 无效U盘! "}));
}

// A device that a station runs (its lock on the device's node) gets no command from the
// query: the message says it is in use, the memo stays empty. Freed, it is queried.
TEST_F(ViewerOnSimulator, ADeviceAStationRunsIsInUseAndGetsNoCommand)
{
    // This sums every command counter of dev1, so a query that sent nothing leaves the sum
    // unchanged.
    auto commands = [this] {
        uint64_t n = 0;
        for (const auto& [kind, counter] : sim.Dir().Snapshot("dev1")->CommandCounters())
            n += counter.Count;
        return n;
    };
    const uint64_t before = commands();
    // An exclusive, non-blocking flock on the device's node lock stands for a station that holds
    // the device.
    const int station = ::open(sim.Dir().DeviceNodeLock("dev1").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(station, 0);
    ASSERT_EQ(::flock(station, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(Query("E:", false).empty());
    // The open fails as "in use", so the message names the entry and the memo stays empty.
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"E: is in use by another program."});
    EXPECT_EQ(commands(), before);
    ::close(station);

    // Freed, it is queried, and held against every other program while its commands go: a
    // shared lock that another program tries at each command is refused.
    class Watched : public platform::ForwardingDriveBackend {
    public:
        Watched(platform::IDriveBackend& inner, std::string lockFile)
            : ForwardingDriveBackend(inner), lockFile_(std::move(lockFile))
        {
        }
        bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override
        {
            const int other = ::open(lockFile_.c_str(), O_RDWR | O_CLOEXEC);
            if (other >= 0 && ::flock(other, LOCK_SH | LOCK_NB) == 0)
                ++Shared;
            ::close(other);
            ++Sent;
            return inner_.PassThrough(handle, request);
        }
        int Sent = 0, Shared = 0;

    private:
        std::string lockFile_;
    } watched(sim.Backend(), sim.Dir().DeviceNodeLock("dev1"));
    platform::ScopedDriveBackend use(watched);
    MemoView view(false);
    viewer::QueryDevice("E:", false, view);
    // All twenty lines show that the query ran to its end while every lock try was watched.
    EXPECT_EQ(view.Lines.size(), 20u);
    EXPECT_GT(watched.Sent, 0);
    EXPECT_EQ(watched.Shared, 0) << "another program could share the device during the query";
    EXPECT_GT(commands(), before);
}

} // namespace
