#include "fair_turn.h"

#include <new>

namespace tovel::hw {

bool FairTurn::take(Clock::duration bound) noexcept
{
    std::unique_lock held(lock_);
    if (!held_) {
        held_ = true;
        return true;
    }
    const Clock::time_point until = Clock::now() + bound;
    Waiter me;
    (last_ ? last_->next : first_) = &me;
    last_ = &me;
    while (!me.granted) {
        if (granted_.wait_until(held, until) == std::cv_status::timeout && !me.granted) {
            Waiter** link = &first_;
            Waiter* before = nullptr;
            while (*link != &me) {
                before = *link;
                link = &(*link)->next;
            }
            *link = me.next;
            if (last_ == &me)
                last_ = before;
            return false;
        }
    }
    return true;
}

void FairTurn::hand_on() noexcept
{
    const std::lock_guard held(lock_);
    if (!first_) {
        held_ = false;
        return;
    }
    Waiter* next = first_;
    first_ = next->next;
    if (!first_)
        last_ = nullptr;
    next->granted = true;
    granted_.notify_all();
}

void FairTurn::take_for_fork() noexcept
{
    while (!take(std::chrono::hours(1))) {
    }
}

void FairTurn::reset_in_child() noexcept
{
    // The parent's other threads, and their places in the queue, are not
    // in the child; nor is any lock they held a moment ago.
    this->~FairTurn();
    new (this) FairTurn();
    held_ = true;
}

}  // namespace tovel::hw
