// A script played on one connection, step by step.
#include "tessival/relay_sim/handlers.hpp"

namespace tessival::relay_sim {

namespace {

// Tells run_script whether to go on to the next step or leave the script.
enum class Next : bool { Continue, Stop };

Next continue_if(bool done) { return done ? Next::Continue : Next::Stop; }

// One step; Stop when the connection is gone or the script ended it.
boost::asio::awaitable<Next> play(Session& session, const script::Step& step) {
    // A send that reports false ends the script, since later steps would have no connection to act
    // on.
    if (const auto* text = std::get_if<script::SendText>(&step)) {
        const bool sent = co_await session.send_text(text->text);
        co_return continue_if(sent);
    }
    if (const auto* binary = std::get_if<script::SendBinary>(&step)) {
        const bool sent = co_await session.send_binary(binary->bytes);
        co_return continue_if(sent);
    }
    if (const auto* ping = std::get_if<script::SendPing>(&step)) {
        const bool sent = co_await session.send_ping(ping->payload);
        co_return continue_if(sent);
    }
    if (const auto* sleep = std::get_if<script::Sleep>(&step)) {
        co_await session.sleep_for(sleep->duration);
        co_return Next::Continue;
    }
    if (const auto* wait = std::get_if<script::WaitSubscribe>(&step)) {
        // The symbol itself is not used; the step only needs to know that a request came before
        // the timeout.
        const auto symbol = co_await wait_for_subscribe(session, wait->timeout);
        if (symbol) co_return Next::Continue;
        session.log("script: no subscribe request in " + std::to_string(wait->timeout.count()) + " ms; closing");
        co_await session.close();
        co_return Next::Stop;
    }
    if (const auto* wait = std::get_if<script::WaitText>(&step)) {
        const auto text = co_await session.next_text(wait->timeout);
        // Whatever text arrives satisfies the wait; its content is not compared with anything.
        if (text) co_return Next::Continue;
        session.log("script: no text in " + std::to_string(wait->timeout.count()) + " ms; closing");
        co_await session.close();
        co_return Next::Stop;
    }
    if (std::holds_alternative<script::StopReading>(step)) {
        session.pause_reading();
        co_return Next::Continue;
    }
    if (const auto* close = std::get_if<script::Close>(&step)) {
        co_await session.close(close->code, close->reason);
        co_return Next::Stop;
    }
    // Drop has no test of its own: a step that no branch above took ends here. A new step type
    // therefore needs its branch before this line, or it would drop the connection.
    session.drop();
    co_return Next::Stop;
}

// The shared pointer is taken by value so that the coroutine's frame keeps the script alive across
// suspensions; the loop holds references into it.
boost::asio::awaitable<void> run_script(Session& session, std::shared_ptr<const script::Script> script) {
    session.log("script: " + std::to_string(script->steps.size()) + " steps");
    for (const auto& step : script->steps) {
        const Next next = co_await play(session, step);
        if (next == Next::Stop) break;
    }
    // The connection lasts until the client or the script ends it.
    co_await session.wait_closed();
    session.log("script ended: " + std::to_string(session.frames_sent()) + " frames sent");
}

}  // namespace

// The script is moved once into shared, constant storage, so connections using this handler play
// the same steps without copying them.
Handler script_handler(script::Script script) {
    auto shared = std::make_shared<const script::Script>(std::move(script));
    return [shared](Session& session) { return run_script(session, shared); };
}

}  // namespace tessival::relay_sim
