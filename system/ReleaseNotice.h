#pragma once
// How an opened child tells its parent that it is being released, before its destructor runs.
//
// A parent looks its opened children up by name (their own Get calls) under its lock, while a host
// thread may be releasing one of them: the child stays in the parent's list until the end of its
// destructor, where it unlinks itself, so a lookup could call into an object that is half
// destroyed. A child's Release therefore first tells the parent, which from then on passes over
// that entry in every lookup; the final unlink removes the entry and the notice together. The
// child's identity is the pointer that its unlink passes (the start of the object).
//
// Each parent class (the system, the interfaces, the devices) has a plain member ChildReleasing;
// it is no virtual operation, so the slots of the host contract stay as they are.
#include <algorithm>
#include <vector>

namespace Kovon {

// Tells 'parent' that 'child' is being released, when the parent is an object of class
// 'Concrete' (an opened child's parent always is; an info copy has none).
template <typename Concrete, typename Parent>
void NoticeRelease(Parent* parent, const void* child) {
    if (auto* concrete = dynamic_cast<Concrete*>(parent)) concrete->ChildReleasing(child);
}

// The entries of 'list' that are not being released.
template <typename T>
std::vector<T*> LiveChildren(const std::vector<T*>& list, const std::vector<const void*>& releasing) {
    std::vector<T*> live;
    for (T* child : list)
        if (std::find(releasing.begin(), releasing.end(), static_cast<const void*>(child)) == releasing.end())
            live.push_back(child);
    return live;
}

// Drops one notice of 'child', if any.
inline void ForgetRelease(std::vector<const void*>& releasing, const void* child) {
    const auto it = std::find(releasing.begin(), releasing.end(), child);
    if (it != releasing.end()) releasing.erase(it);
}

}  // namespace Kovon
