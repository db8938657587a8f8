// Stream reception from the simulated GigE Vision camera, our receiver against Aravis's in the
// same run. The camera runs in its own process (kovon-sim), so the process CPU time measured
// here is the receiving side's alone. Reported per run: frames/s, MiB/s, lost and incomplete
// frames, CPU time per delivered complete frame; with 1 % injected packet loss, the share of
// complete frames. Both receivers take packets from a packet ring when the process may open one
// (they do when run as root): the kernel then copies each packet into the ring while it handles
// the camera's send, on loopback in the camera process, so the camera's CPU time per frame is
// reported too (camera_cpu_us_per_frame). OurReceiverSocket and AravisReceiverSocket keep both
// receivers on their UDP sockets.
//
// CPU counted for a receiver: every thread of this process while its run lasts (the receiving
// thread, the caller that collects frames, the heartbeat), read from the process CPU clock; only
// one receiver is open at a time. caller_cpu_us_per_frame is the collecting thread's share.
//
// Our receiver is used as the module uses it: a frame is waited for where its packets landed and
// copied once into the caller's buffer (Aravis fills the caller's buffers itself).
//
// Cases: injected packet loss in percent, the camera's link speed in Mbit/s (0: as fast as it
// can send, which depends on how much CPU the receiver leaves it on a small machine; a fixed speed
// gives both receivers the same packet rate), the packet size (1500, a 9000-byte jumbo packet, and
// the largest IPv4 datagram, which loopback carries) and the number of cameras streaming into the
// process at once (each in its own kovon-sim process, each stream collected by its own thread;
// CPU per frame is the process's CPU over the frames of all streams). Each case runs as interleaved pairs,
// ours and Aravis's, repeated (--pairs=N, default 5; the first receiver of a pair alternates), and a table of
// the medians per receiver and case follows the benchmark output. UdpChecksum: the software check of a stream
// packet's UDP checksum, next to a plain word-by-word sum.
#include <arpa/inet.h>
#include <arv.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gige/pelion/Bootstrap.h"
#include "gige/pelion/GvspCodec.h"
#include "gige/pelion/PacketRing.h"
#include "gige/pelion/Pelion.h"
#include "gige/pelion/StreamReceiver.h"

using namespace Kovon::Pelion;

extern char** environ;

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 1024, kMono8 = 0x01080001;
constexpr int kFrames = 1000;

double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A simulated camera in its own process at 127.0.0.<last>, whose CPU time can be read.
class SimProcess {
public:
    SimProcess(int last, double loss, int64_t speedMbps) : address("127.0.0." + std::to_string(last)) {
        std::vector<std::string> argv = {KOVON_SIM_PATH,
                                         "--speed",
                                         std::to_string(speedMbps * 1'000'000),
                                         "--loss",
                                         std::to_string(loss),
                                         address + ",ZRA-GE500,BENCH"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~SimProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // User and system time of the camera process so far, in seconds.
    double CpuSeconds() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(f, line);
        const size_t end = line.rfind(')');
        if (end == std::string::npos) return 0;
        std::istringstream rest(line.substr(end + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {  // fields 14 and 15: utime, stime
            if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    std::string address;

private:
    pid_t pid_ = -1;
};

struct Run {
    double seconds = 0, cpu = 0, cameraCpu = 0, callerCpu = 0;
    int complete = 0, incomplete = 0;
    uint64_t lost = 0;
    // One stream's: the first and last frame id collected; the ids between that never came are lost.
    uint64_t firstId = UINT64_MAX, lastId = 0;
    void Collected(bool whole, uint64_t id) {
        ++(whole ? complete : incomplete);
        firstId = std::min(firstId, id);
        lastId = std::max(lastId, id);
    }
};

// Every run's figures by receiver and case, for the table of medians.
struct Figures {
    double framesPerS, mibPerS, cpuUs, cameraCpuUs, completePct, lost;
};
using CaseKey = std::array<int64_t, 4>;
std::map<std::string, std::map<CaseKey, std::vector<Figures>>> gRuns;

void Report(benchmark::State& state, const char* receiver, const Run& r) {
    const double frames = r.complete + r.incomplete;
    state.counters["frames_per_s"] = frames / r.seconds;
    state.counters["MiB_per_s"] = frames * kWidth * kHeight / (1024.0 * 1024.0) / r.seconds;
    state.counters["lost"] = static_cast<double>(r.lost);
    state.counters["incomplete"] = r.incomplete;
    state.counters["complete_pct"] = frames > 0 ? 100.0 * r.complete / frames : 0;
    state.counters["complete_of_sent_pct"] =
        frames > 0 ? 100.0 * r.complete / (frames + static_cast<double>(r.lost)) : 0;
    state.counters["cpu_us_per_frame"] = r.complete > 0 ? r.cpu * 1e6 / r.complete : 0;
    state.counters["camera_cpu_us_per_frame"] = r.complete > 0 ? r.cameraCpu * 1e6 / r.complete : 0;
    state.counters["caller_cpu_us_per_frame"] = r.complete > 0 ? r.callerCpu * 1e6 / r.complete : 0;
    gRuns[receiver][{state.range(0), state.range(1), state.range(2), state.range(3)}].push_back(
        {state.counters["frames_per_s"], state.counters["MiB_per_s"], state.counters["cpu_us_per_frame"],
         state.counters["camera_cpu_us_per_frame"], state.counters["complete_of_sent_pct"],
         static_cast<double>(r.lost)});
}

// Each run gets a camera at a fresh address, so that nothing of an earlier run reaches it.
int NextCameraAddress() {
    static int last = 40;
    return ++last;
}

// Case arguments: loss in percent, link speed in Mbit/s (0: unlimited), packet size in bytes, cameras.
struct Case {
    double loss;
    int64_t speedMbps;
    uint32_t packetSize;
    int cameras;
};
Case CaseOf(const benchmark::State& state) {
    return {static_cast<double>(state.range(0)) / 100.0, state.range(1),
            static_cast<uint32_t>(state.range(2)), static_cast<int>(state.range(3))};
}

// Runs `streams` collectors at once, each until it has kFrames frames (a benchmark iteration is
// one frame of the first stream; the others run alongside), and adds their counts up, with the CPU
// time the process and the cameras spent meanwhile. collect(i, run) returns 1 when stream i gave a
// frame, which it notes with run.Collected.
template <typename Collect>
Run CollectAll(benchmark::State& state, const std::vector<std::unique_ptr<SimProcess>>& sims,
               Collect collect) {
    const int streams = static_cast<int>(sims.size());
    Run run;
    const double cpu0 = CpuSeconds(), caller0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double camera0 = 0;
    for (const auto& sim : sims) camera0 += sim->CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Run> runs(static_cast<size_t>(streams));
    std::vector<std::thread> others;
    for (int i = 1; i < streams; ++i)
        others.emplace_back([&, i] {
            for (int n = 0; n < kFrames;) n += collect(i, runs[static_cast<size_t>(i)]);
        });
    for (auto _ : state) {
        while (collect(0, runs[0]) == 0) {
        }
    }
    for (auto& t : others) t.join();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = CpuSeconds() - cpu0;
    run.callerCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller0;
    for (const auto& sim : sims) run.cameraCpu += sim->CpuSeconds();
    run.cameraCpu -= camera0;
    for (const Run& r : runs) {
        run.complete += r.complete;
        run.incomplete += r.incomplete;
        const uint64_t collected = static_cast<uint64_t>(r.complete + r.incomplete);
        if (collected > 0) run.lost += r.lastId - r.firstId + 1 - collected;
    }
    return run;
}

// Our receiver as the module uses it: each frame waited for where it was received and copied
// once into the caller's buffer.
void Ours(benchmark::State& state, bool socketOnly) {
    const Case k = CaseOf(state);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<uint8_t> indices;
    auto closeAll = [&] {
        for (uint8_t index : indices) {
            StopAcquisition(index);
            CloseStreamChannel(index);
            CloseCamera(index);
        }
    };
    for (int i = 0; i < k.cameras; ++i) {
        const int last = NextCameraAddress();
        sims.push_back(std::make_unique<SimProcess>(last, k.loss, k.speedMbps));
        const auto index = static_cast<uint8_t>(60 + i);
        ConnectionRecord c{};
        c.cameraIp[0] = 127, c.cameraIp[3] = static_cast<uint8_t>(last);
        c.hostAddress = htonl(0x7F000001);
        if (OpenCamera(index, &c, 0, 0, 1) != St::Ok) {
            closeAll();
            state.SkipWithError("cannot open the simulated camera");
            return;
        }
        indices.push_back(index);
        const uint32_t geometry[2] = {kWidth, kHeight};
        WriteRegisters(index, Reg::Width, 2, geometry);
        WriteRegisters(index, Reg::PixelFormat, 1, &kMono8);
        Kovon::Pelion::SetPacketRingAllowed(!socketOnly);
        OpenStreamChannel(index, c.hostAddress, 0, 0);
        Kovon::Pelion::SetPacketRingAllowed(true);
        // The size the case asks for, not the negotiated one.
        const uint32_t packetSize = Reg::DoNotFragment | k.packetSize;
        WriteRegisters(index, Reg::StreamPacketSize0, 1, &packetSize);
        StartAcquisition(index, 0);
        SetFrameBufferSize(index, kWidth * kHeight + 0x10000, k.packetSize - Gvsp::kPacketOverhead);
    }
    std::vector<std::vector<uint8_t>> hostBuffers(indices.size(), std::vector<uint8_t>(kWidth * kHeight));
    FrameRecord settle{};
    for (uint8_t index : indices)
        for (int i = 0; i < 10; ++i) WaitForFrame(index, &settle);  // let the streams settle

    const Run run = CollectAll(state, sims, [&](int i, Run& r) {
        FrameRecord record{};
        const uint8_t index = indices[static_cast<size_t>(i)];
        const Status st = WaitForFrameHeld(index, &record);
        if (st == St::Timeout) return 0;
        CopyFrame(index, hostBuffers[static_cast<size_t>(i)].data(), kWidth * kHeight);
        r.Collected(st == St::Ok, record.blockId);
        return 1;
    });
    closeAll();
    Report(state, socketOnly ? "OurReceiverSocket" : "OurReceiver", run);
}

void Theirs(benchmark::State& state, bool socketOnly) {
    const Case k = CaseOf(state);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<ArvCamera*> cameras;
    std::vector<ArvStream*> streams;
    auto closeAll = [&] {
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (i < streams.size()) arv_camera_stop_acquisition(cameras[i], nullptr);
            if (i < streams.size()) g_object_unref(streams[i]);
            g_object_unref(cameras[i]);
        }
    };
    for (int i = 0; i < k.cameras; ++i) {
        sims.push_back(std::make_unique<SimProcess>(NextCameraAddress(), k.loss, k.speedMbps));
        GError* error = nullptr;
        ArvCamera* camera = arv_camera_new(sims.back()->address.c_str(), &error);
        if (camera == nullptr) {
            if (error != nullptr) g_error_free(error);
            closeAll();
            state.SkipWithError("Aravis cannot open the simulated camera");
            return;
        }
        cameras.push_back(camera);
        if (socketOnly) arv_camera_gv_set_stream_options(camera, ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
        arv_camera_set_integer(camera, "Width", kWidth, nullptr);
        arv_camera_set_integer(camera, "Height", kHeight, nullptr);
        arv_camera_set_string(camera, "PixelFormat", "Mono8", nullptr);
        arv_camera_gv_set_packet_size_adjustment(camera, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
        arv_camera_gv_set_packet_size(camera, static_cast<gint>(k.packetSize), nullptr);
        const guint payload = arv_camera_get_payload(camera, nullptr);
        ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, nullptr);
        if (stream == nullptr) {
            closeAll();
            state.SkipWithError("Aravis cannot create a stream");
            return;
        }
        streams.push_back(stream);
        for (int b = 0; b < 16; ++b) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
        arv_camera_start_acquisition(camera, nullptr);
    }
    for (ArvStream* stream : streams)
        for (int i = 0; i < 10; ++i) {
            if (ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 1'000'000))
                arv_stream_push_buffer(stream, b);
        }

    const Run run = CollectAll(state, sims, [&](int i, Run& r) {
        ArvStream* stream = streams[static_cast<size_t>(i)];
        ArvBuffer* b = arv_stream_timeout_pop_buffer(stream, 1'000'000);
        if (b == nullptr) return 0;
        r.Collected(arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS, arv_buffer_get_frame_id(b));
        arv_stream_push_buffer(stream, b);
        return 1;
    });
    closeAll();
    Report(state, socketOnly ? "AravisReceiverSocket" : "AravisReceiver", run);
}

// Checking the UDP checksum of a full-size stream packet in software, as the packet ring does when
// neither the network card nor the local origin vouches for it, next to a plain sum over 16-bit
// words of the same datagram.
std::vector<uint8_t> StreamDatagram() {
    std::vector<uint8_t> p(28 + 8 + 1464, 0);
    const size_t total = p.size(), udp = total - 20;
    // clang-format off
    const uint8_t header[28] = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 1, 0x40, 0,  // IPv4, no options
                                64, 17, 0, 0, 127, 0, 0, 9, 127, 0, 0, 1,                    // UDP from .9 to .1
                                0x12, 0x34, 0x56, 0x78, uint8_t(udp >> 8), uint8_t(udp), 0, 0};
    // clang-format on
    std::memcpy(p.data(), header, sizeof header);
    for (size_t i = 28; i < total; ++i) p[i] = static_cast<uint8_t>(i * 7);
    return p;
}

void UdpChecksum(benchmark::State& state) {
    const auto p = StreamDatagram();
    for (auto _ : state) benchmark::DoNotOptimize(UdpChecksumValid(p.data(), p.size()));
}

void WordByWordSum(benchmark::State& state) {
    const auto p = StreamDatagram();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.data());
        uint64_t sum = 0;
        for (size_t i = 20; i + 1 < p.size(); i += 2) sum += (uint32_t{p[i]} << 8) | p[i + 1];
        while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
        benchmark::DoNotOptimize(sum);
    }
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintMedians() {
    std::printf(
        "\nMedians over the runs of each receiver and case (loss %%, Mbit/s per camera, 0: unlimited; "
        "packet size; cameras; frames/s and MiB/s of all cameras together)\n");
    std::printf("%-22s %5s %6s %6s %4s %5s %9s %9s %12s %12s %11s %6s\n", "receiver", "loss", "speed",
                "packet", "cams", "runs", "frames/s", "MiB/s", "cpu_us/frame", "camera_us/fr", "complete_%",
                "lost");
    for (const auto& [receiver, cases] : gRuns) {
        for (const auto& [c, runs] : cases) {
            auto column = [&](double Figures::*f) {
                std::vector<double> v;
                for (const Figures& r : runs) v.push_back(r.*f);
                return Median(v);
            };
            std::printf("%-22s %5lld %6lld %6lld %4lld %5zu %9.1f %9.1f %12.1f %12.1f %11.2f %6.0f\n",
                        receiver.c_str(), static_cast<long long>(c[0]), static_cast<long long>(c[1]),
                        static_cast<long long>(c[2]), static_cast<long long>(c[3]), runs.size(),
                        column(&Figures::framesPerS), column(&Figures::mibPerS), column(&Figures::cpuUs),
                        column(&Figures::cameraCpuUs), column(&Figures::completePct), column(&Figures::lost));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --pairs=N: how often each case runs as a pair of ours and Aravis's (ring, then socket).
    int pairs = 5;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pairs=", 8) == 0)
            pairs = std::max(1, std::atoi(argv[i] + 8));
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // (loss %, Mbit/s per camera, packet size, cameras); the socket paths run the 1500-byte cases.
    const std::vector<CaseKey> cases = {
        {0, 0, 1500, 1},  {1, 0, 1500, 1},    {0, 2000, 1500, 1}, {1, 2000, 1500, 1}, {0, 0, 9000, 1},
        {0, 0, 65535, 1}, {0, 1000, 1500, 1}, {0, 1000, 1500, 4}, {0, 1000, 9000, 1}, {0, 1000, 9000, 4}};
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> ours[] = {
        {"OurReceiver", [](benchmark::State& s) { Ours(s, false); }},
        {"OurReceiverSocket", [](benchmark::State& s) { Ours(s, true); }}};
    const std::pair<const char*, Fn> theirs[] = {
        {"AravisReceiver", [](benchmark::State& s) { Theirs(s, false); }},
        {"AravisReceiverSocket", [](benchmark::State& s) { Theirs(s, true); }}};
    benchmark::RegisterBenchmark("UdpChecksum/1472", UdpChecksum);
    benchmark::RegisterBenchmark("UdpChecksum/1472/reference_word_by_word", WordByWordSum);
    for (int pair = 0; pair < pairs; ++pair) {
        for (const auto& c : cases) {
            for (int path = 0; path < 2; ++path) {
                if (path == 1 && (c[2] != 1500 || c[3] != 1)) continue;
                const auto& first = pair % 2 == 0 ? ours[path] : theirs[path];
                const auto& second = pair % 2 == 0 ? theirs[path] : ours[path];
                for (const auto& [name, fn] : {first, second})
                    benchmark::RegisterBenchmark(name, fn)
                        ->Args({c[0], c[1], c[2], c[3]})
                        ->Iterations(kFrames)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintMedians();
    return 0;
}
