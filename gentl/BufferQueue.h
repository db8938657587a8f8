#pragma once
// A queue of buffers in a ring whose room is set when buffers are announced, so that moving
// buffers between the input pool and the output queue never allocates (a deque allocates and
// frees a block every few dozen moves).
#include <cstddef>
#include <vector>

namespace Kovon::GenTL {

struct Buffer;

class BufferQueue {
public:
    // Room for 'capacity' buffers; call when a buffer is announced (may allocate), never per frame.
    void Reserve(size_t capacity) {
        if (capacity <= ring_.size()) return;
        std::vector<Buffer*> bigger(capacity, nullptr);
        for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(bigger);
        head_ = 0;
    }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    Buffer* front() const { return ring_[head_]; }
    // The queue holds each announced buffer at most once, so the room always suffices.
    void push_back(Buffer* b) { ring_[(head_ + count_++) % ring_.size()] = b; }
    void push_front(Buffer* b) {
        head_ = (head_ + ring_.size() - 1) % ring_.size();
        ring_[head_] = b;
        ++count_;
    }
    void pop_front() {
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    void clear() { head_ = count_ = 0; }
    Buffer* operator[](size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
    void swap(BufferQueue& other) {
        ring_.swap(other.ring_);
        std::swap(head_, other.head_);
        std::swap(count_, other.count_);
    }

private:
    std::vector<Buffer*> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace Kovon::GenTL
