// Frames through the GenTL producer (Kovon40.cti: announced buffers, the acquisition loop,
// EVENT_NEW_BUFFER, DSQueueBuffer) next to frames through the module's own GetImage, in the same
// run, from the same simulated USB3 Vision camera at 1280x1024 Mono8: once unpaced, once paced
// like a 5 Gbit/s USB3 link (380 MB/s). Both load the module as hosts do (the producer loads it
// from beside itself, the module path with dlopen), so both reach the same library instance.
// Targets: the producer's frame rate at least 0.95 times the module's, its process CPU time per
// frame at most 1.1 times, and no allocation per frame once acquiring.
//
// The machine may be shared: run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, and compare the medians.
#include <benchmark/benchmark.h>
#include <time.h>

#include <string>
#include <vector>

#include "AllocationCount.h"
#include "GenTLConsumer.h"
#include "KovonSim/SimU3V.h"
#include "support/ModuleLoader.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 1024;
constexpr size_t kPayload = size_t{kWidth} * kHeight;
constexpr const char* kModel = "KVS-U3V-M8";
constexpr const char* kSerial = "BENCHGTL";
constexpr int64_t kUnpaced = 0;
constexpr int64_t kUsb3LineRate = 380;  // MB/s

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Camera {
    bool ok = false;
    explicit Camera(int64_t megabytesPerSecond) {
        const auto& m = KovonTest::ModuleLoader::Instance();
        auto defaults = m.Function<decltype(&KovonSimU3V_DefaultOptions)>("KovonSimU3V_DefaultOptions");
        auto plug = m.Function<decltype(&KovonSimU3V_PlugWith)>("KovonSimU3V_PlugWith");
        auto rate = m.Function<decltype(&KovonSimU3V_SetStreamRate)>("KovonSimU3V_SetStreamRate");
        KovonSimU3VOptions o;
        defaults(&o);
        o.serial = kSerial;
        o.model = kModel;
        o.width = kWidth;
        o.height = kHeight;
        ok = plug(&o) == 0 && rate(kSerial, uint64_t(megabytesPerSecond) * 1000000) == 0;
    }
    ~Camera() {
        KovonTest::ModuleLoader::Instance().Function<decltype(&KovonSimU3V_Unplug)>("KovonSimU3V_Unplug")(
            kSerial);
    }
};

void SetCounters(benchmark::State& state, double cpuSeconds, long allocations, uint64_t failures) {
    const double frames = double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * kPayload));
    state.counters["cpu_us_per_frame"] = cpuSeconds * 1e6 / frames;
    state.counters["allocs_per_frame"] = double(allocations) / frames;
    state.counters["failed"] = double(failures);
}

const KovonTest::GenTLApi& Api() {
    setenv("GENICAM_GENTL64_PATH", KOVON_GENTL_FOLDER, 1);
    return KovonTest::Producer();
}

}  // namespace

static void BM_ModuleGetImage(benchmark::State& state) {
    Camera camera(state.range(0));
    Lumora::ISystem* system = KovonTest::ModuleLoader::Instance().NewSystem();
    Lumora::IInterface* u3v = nullptr;
    Lumora::IDevice* device = nullptr;
    Lumora::IStream* stream = nullptr;
    unsigned count = 0;
    const std::string name = std::string(kModel) + "_SN_" + kSerial;
    if (!camera.ok || system == nullptr || system->OpenInterface("Interface_U3Vision", u3v) != 0 ||
        u3v->GetNumDevices(count, 100) != 0 || u3v->OpenDevice(name.c_str(), device) != 0 ||
        device->OpenStream(0, stream) != 0 ||
        stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull) != 0) {
        state.SkipWithError("open failed");
        if (system != nullptr) system->Release();
        return;
    }
    std::vector<uint8_t> frame(kPayload);
    uint64_t failures = 0;
    stream->GetImage(frame.data(), 1000);  // the first frame prepares the simulator
    const long allocBefore = KovonBench::AllocationCount();
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        failures += stream->GetImage(frame.data(), 1000) != 0;
        benchmark::DoNotOptimize(frame.data());
    }
    SetCounters(state, ProcessCpuSeconds() - cpuBefore, KovonBench::AllocationCount() - allocBefore,
                failures);
    stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
    system->Release();
}
BENCHMARK(BM_ModuleGetImage)->Arg(kUnpaced)->Arg(kUsb3LineRate)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_ProducerBuffers(benchmark::State& state) {
    const KovonTest::GenTLApi& api = Api();
    Camera camera(state.range(0));
    void *tl = nullptr, *itf = nullptr, *dev = nullptr, *ds = nullptr, *event = nullptr;
    bool8_t changed = 0;
    const std::string name = std::string(kModel) + "_SN_" + kSerial;
    bool ok = camera.ok && api.GCInitLib() == GC_ERR_SUCCESS && api.TLOpen(&tl) == GC_ERR_SUCCESS &&
              api.TLOpenInterface(tl, "Interface_U3Vision", &itf) == GC_ERR_SUCCESS &&
              api.IFUpdateDeviceList(itf, &changed, 100) == GC_ERR_SUCCESS &&
              api.IFOpenDevice(itf, name.c_str(), DEVICE_ACCESS_CONTROL, &dev) == GC_ERR_SUCCESS &&
              api.DevOpenDataStream(dev, "DS0", &ds) == GC_ERR_SUCCESS &&
              api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event) == GC_ERR_SUCCESS;
    for (int64_t i = 0; ok && i < state.range(1); ++i) {
        void* b = nullptr;
        ok = api.DSAllocAndAnnounceBuffer(ds, kPayload, nullptr, &b) == GC_ERR_SUCCESS &&
             api.DSQueueBuffer(ds, b) == GC_ERR_SUCCESS;
    }
    ok = ok && api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS;
    if (!ok) {
        state.SkipWithError("open failed");
        api.GCCloseLib();
        return;
    }
    auto next = [&]() -> bool {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (api.EventGetData(event, &data, &size, 1000) != GC_ERR_SUCCESS) return false;
        benchmark::DoNotOptimize(data.BufferHandle);
        return api.DSQueueBuffer(ds, data.BufferHandle) == GC_ERR_SUCCESS;
    };
    uint64_t failures = 0;
    next();  // the first frame prepares the simulator
    const long allocBefore = KovonBench::AllocationCount();
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) failures += !next();
    SetCounters(state, ProcessCpuSeconds() - cpuBefore, KovonBench::AllocationCount() - allocBefore,
                failures);
    api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    api.GCCloseLib();
}
// Arguments: the camera's pace, and the buffers announced: 4, as consumers announce, and 1, which
// reuses one buffer as the module path does (the difference is the cost of writing frames into
// memory that has left the caches).
BENCHMARK(BM_ProducerBuffers)
    ->Args({kUnpaced, 4})
    ->Args({kUsb3LineRate, 4})
    ->Args({kUnpaced, 1})
    ->Args({kUsb3LineRate, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
