#pragma once
// Queued reads for a device that fills a read only when it is reaped (the simulated camera, test
// wrappers): the reads wait in order, and reaping performs the oldest one as a single read. A
// read that times out or is cancelled stays queued, as a queued transfer of a real endpoint does.
// Used by one thread per endpoint, as the transport contract says.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <boost/circular_buffer.hpp>

#include "u3v/tessa/transport/UsbTransport.h"

namespace Kovon::Tessa::Transport {

class ReadQueue {
public:
    void Submit(uint8_t* data, size_t cap) {
        // Grows by doubling, so that a steady stream of reads allocates nothing.
        if (reads_.full()) reads_.set_capacity(std::max<size_t>(16, reads_.capacity() * 2));
        reads_.push_back({data, cap});
    }

    // read(data, cap, timeoutMs, got) is the device's single read.
    template <typename Read>
    UsbStatus Reap(Read&& read, unsigned timeoutMs, size_t* got) {
        if (got) *got = 0;
        if (reads_.empty()) return UsbStatus::kInvalidArg;
        const Pending head = reads_.front();
        const UsbStatus st = read(head.data, head.cap, timeoutMs, got);
        if (st != UsbStatus::kTimeout && st != UsbStatus::kCancelled) reads_.pop_front();
        return st;
    }

    void Clear() { reads_.clear(); }
    size_t Size() const { return reads_.size(); }

private:
    struct Pending {
        uint8_t* data;
        size_t cap;
    };
    boost::circular_buffer<Pending> reads_;
};

}  // namespace Kovon::Tessa::Transport
