// The one suspending operation the primitives are built on: wait on a
// state's wait list until a waker completes the waiter, or until the
// operation is cancelled through its cancellation slot.
//
// async_wait(state, list, ready, token) locks the state's mutex and calls
// `ready()`; when it returns true the wait is over at once (the completion is
// still posted, never run inline). Otherwise the waiter is linked into `list`
// and a cancellation handler is installed in the handler's slot: a terminal,
// partial or total cancellation unlinks the waiter and completes it with
// operation_aborted. A waker unlinks waiters under the same mutex and
// completes them with success, so a waiter is resumed exactly once.
//
// Invariants: completions are posted to the handler's associated executor,
// with outstanding work counted until then; cancellation must be emitted from
// that executor's context (a strand: tasks and `||` branches run on one), as
// Asio requires for every cancellation slot. Costs per suspension: one heap
// node and one post; nothing when `ready()` holds before suspending.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/system_error.hpp>

#include "tessival/async/cancellation.hpp"

#include "tessival/async/detail/wait_list.hpp"
#include "tessival/async/detail/waitable_state.hpp"

namespace tessival::async::detail {

// A waiter holding the completion handler of one async_wait.
template <class Handler>
class HandlerWaitNode final : public WaitNode {
public:
    using Executor = boost::asio::associated_executor_t<Handler>;

    HandlerWaitNode(Handler handler, boost::asio::execution_context& context)
        : WaitNode(context),
          handler_(std::move(handler)),
          work_(boost::asio::get_associated_executor(handler_)),
          slot_(boost::asio::get_associated_cancellation_slot(handler_)) {}

    // Removes the cancellation handler before the waiter is resumed or dropped.
    ~HandlerWaitNode() override {
        if (slot_.is_connected()) slot_.clear();
    }

    [[nodiscard]] boost::asio::cancellation_slot slot() const noexcept { return slot_; }

private:
    void post_completion(std::unique_ptr<WaitNode> self, boost::system::error_code ec) override {
        Executor executor = work_.get_executor();
        std::unique_ptr<HandlerWaitNode> node(static_cast<HandlerWaitNode*>(self.release()));
        boost::asio::post(executor, [node = std::move(node), ec]() mutable {
            Handler handler = std::move(node->handler_);
            node.reset();
            std::move(handler)(ec);
        });
    }

    Handler handler_;
    boost::asio::executor_work_guard<Executor> work_;
    boost::asio::cancellation_slot slot_;
};

// Installed in the waiter's cancellation slot while it is linked.
class CancelWait {
public:
    CancelWait(WaitableState& state, WaitList& list, WaitNode& node) noexcept
        : state_(&state), list_(&list), node_(&node) {}

    void operator()(boost::asio::cancellation_type type) {
        if (type == boost::asio::cancellation_type::none) return;
        std::unique_ptr<WaitNode> owned;
        {
            std::lock_guard lock(state_->mutex());
            // Already woken: the completion is on its way and the waiter
            // checks for cancellation when it resumes.
            if (list_->contains(*node_)) owned = list_->remove(*node_);
        }
        if (owned) WaitNode::complete(std::move(owned), boost::asio::error::operation_aborted);
    }

private:
    WaitableState* state_;
    WaitList* list_;
    WaitNode* node_;
};

template <class Ready>
class InitiateWait {
public:
    InitiateWait(WaitableState& state, WaitList& list, Ready ready)
        : state_(&state), list_(&list), ready_(std::move(ready)) {}

    template <class Handler>
    void operator()(Handler&& handler) {
        using Node = HandlerWaitNode<std::decay_t<Handler>>;
        auto& context =
            boost::asio::query(boost::asio::get_associated_executor(handler), boost::asio::execution::context);
        std::unique_lock lock(state_->mutex());
        if (ready_()) {
            lock.unlock();
            post_ready(std::forward<Handler>(handler));
            return;
        }
        state_->track_in(context);
        auto node = std::make_unique<Node>(std::forward<Handler>(handler), context);
        if (auto slot = node->slot(); slot.is_connected()) {
            slot.template emplace<CancelWait>(*state_, *list_, *node);
        }
        list_->push_back(std::move(node));
    }

private:
    template <class Handler>
    static void post_ready(Handler&& handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        boost::asio::post(executor, [handler = std::forward<Handler>(handler)]() mutable {
            std::move(handler)(boost::system::error_code{});
        });
    }

    WaitableState* state_;
    WaitList* list_;
    Ready ready_;
};

// Completes with an error_code: success when woken (or already ready),
// operation_aborted when cancelled. `ready` runs under the state's mutex and
// may change the state (the mutex takes the lock there).
template <class Ready, class Token>
auto async_wait(WaitableState& state, WaitList& list, Ready ready, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        InitiateWait<Ready>(state, list, std::move(ready)), token);
}

// Throws `ec` when it holds an error: a wait here fails only when it is
// cancelled, with operation_aborted.
inline void throw_if_error(boost::system::error_code ec) {
    if (ec) throw boost::system::system_error(ec);
}

// The library's own waits check cancellation as its users do.
using async::throw_if_cancelled;

}  // namespace tessival::async::detail
