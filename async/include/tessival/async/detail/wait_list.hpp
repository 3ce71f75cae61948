// The queue of suspended operations that every primitive of the runtime keeps
// behind its own std::mutex: who is waiting for a value, for room, for the
// lock, for a change or for a task to end.
//
// Invariants: a WaitNode is linked into at most one WaitList at a time, and
// the list it is linked into owns it. Unlinking hands ownership to the caller,
// so exactly one party (the waker, the canceller or the shutdown of the
// execution context) ever completes or destroys a node. All list operations
// run under the owning state's mutex; a node moved into a local list is out of
// reach of cancellation, which looks only at the state's own list. The
// list a node is in is atomic because cancellation reads it under the
// state's mutex while a waker may be relinking the node in its local list.
// Costs: push, pop and remove are O(1); nothing allocates.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/execution_context.hpp>
#include <boost/system/error_code.hpp>

namespace tessival::async::detail {

class WaitList;

// One suspended operation: completing it resumes the waiter through its own
// executor, never inline.
class WaitNode {
public:
    explicit WaitNode(boost::asio::execution_context& context) noexcept : context_(&context) {}
    virtual ~WaitNode() = default;
    WaitNode(const WaitNode&) = delete;
    WaitNode& operator=(const WaitNode&) = delete;

    // Posts the waiter's completion with `ec`; the node travels with it.
    static void complete(std::unique_ptr<WaitNode> node, boost::system::error_code ec) {
        WaitNode& target = *node;
        target.post_completion(std::move(node), ec);
    }

    // The execution context whose shutdown abandons this waiter.
    [[nodiscard]] boost::asio::execution_context& context() const noexcept { return *context_; }

private:
    virtual void post_completion(std::unique_ptr<WaitNode> self, boost::system::error_code ec) = 0;

    friend class WaitList;
    WaitNode* previous_ = nullptr;
    WaitNode* next_ = nullptr;
    std::atomic<const WaitList*> list_ = nullptr;
    boost::asio::execution_context* context_;
};

// An intrusive first-in-first-out list of waiters.
class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList() { clear(); }

    [[nodiscard]] bool empty() const noexcept { return head_ == nullptr; }
    [[nodiscard]] bool contains(const WaitNode& node) const noexcept {
        return node.list_.load(std::memory_order_relaxed) == this;
    }

    void push_back(std::unique_ptr<WaitNode> owned) noexcept {
        WaitNode* node = owned.release();
        node->list_.store(this, std::memory_order_relaxed);
        node->previous_ = tail_;
        node->next_ = nullptr;
        if (tail_ != nullptr) {
            tail_->next_ = node;
        } else {
            head_ = node;
        }
        tail_ = node;
    }

    // Unlinks `node`, which must be in this list, and hands it to the caller.
    std::unique_ptr<WaitNode> remove(WaitNode& node) noexcept {
        if (node.previous_ != nullptr) {
            node.previous_->next_ = node.next_;
        } else {
            head_ = node.next_;
        }
        if (node.next_ != nullptr) {
            node.next_->previous_ = node.previous_;
        } else {
            tail_ = node.previous_;
        }
        node.previous_ = nullptr;
        node.next_ = nullptr;
        node.list_.store(nullptr, std::memory_order_relaxed);
        return std::unique_ptr<WaitNode>(&node);
    }

    // The oldest waiter, or null.
    std::unique_ptr<WaitNode> pop_front() noexcept {
        if (head_ == nullptr) return nullptr;
        return remove(*head_);
    }

    // Moves every waiter to the back of `destination`, keeping their order.
    void move_all_to(WaitList& destination) noexcept {
        while (auto node = pop_front()) destination.push_back(std::move(node));
    }

    // Moves the waiters that belong to `context` to `destination`.
    void move_waiters_of(const boost::asio::execution_context& context, WaitList& destination) noexcept {
        WaitNode* node = head_;
        while (node != nullptr) {
            WaitNode* next = node->next_;
            if (&node->context() == &context) destination.push_back(remove(*node));
            node = next;
        }
    }

    // Completes every waiter with `ec`, oldest first. Call without the
    // state's mutex held, on a list of its own.
    void complete_all(boost::system::error_code ec = {}) {
        while (auto node = pop_front()) WaitNode::complete(std::move(node), ec);
    }

    // Destroys every waiter without resuming it.
    void clear() noexcept {
        while (auto node = pop_front()) {
        }
    }

private:
    WaitNode* head_ = nullptr;
    WaitNode* tail_ = nullptr;
};

}  // namespace tessival::async::detail
