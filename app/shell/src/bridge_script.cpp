#include "tessival/shell/bridge_script.hpp"

#include "tessival/core/json_string.hpp"

namespace tessival::shell {

namespace {

// Defines the page's bridge. `invoke` posts {cmd, args} to the message
// handler; its promise resolves with the result, which comes as JSON text
// and is parsed here so that keys keep their order, or is rejected by
// WebKit with an Error holding the error text. `listen` adds a handler for
// a named event; `listenBatch` a handler that takes, in one call, every
// payload of a run of that event within one delivery (in order). Events come
// in through the dispatch entries as JSON text, parsed once per event: one
// event at a time, or a whole delivery as a flat list of names and payloads.
constexpr std::string_view kUserScript = R"JS((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.tessival;
  var listeners = new Map();
  var batchListeners = new Map();

  function call(list, name, argument) {
    for (var i = 0; i < list.length; i++) {
      try {
        list[i](argument);
      } catch (error) {
        console.error('tessival: a listener of ' + name + ' failed:', error);
      }
    }
  }

  function dispatch(name, payloadText) {
    var list = listeners.get(name);
    var batch = batchListeners.get(name);
    if (list === undefined && batch === undefined) return;
    var payload = JSON.parse(payloadText);
    if (list !== undefined) call(list, name, payload);
    if (batch !== undefined) call(batch, name, [payload]);
  }

  // items: name, payload text, name, payload text, ... in the order sent.
  function dispatchAll(items) {
    var i = 0;
    while (i + 1 < items.length) {
      var name = items[i];
      var batch = batchListeners.get(name);
      if (batch === undefined) {
        dispatch(name, items[i + 1]);
        i += 2;
        continue;
      }
      var list = listeners.get(name);
      var payloads = [];
      for (; i + 1 < items.length && items[i] === name; i += 2) {
        var payload = JSON.parse(items[i + 1]);
        payloads.push(payload);
        if (list !== undefined) call(list, name, payload);
      }
      call(batch, name, payloads);
    }
  }

  var bridge = Object.freeze({
    invoke: function (command, args) {
      try {
        return handler.postMessage({ cmd: String(command), args: args === undefined ? {} : args }).then(JSON.parse);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen: function (name, listener) {
      if (typeof listener !== 'function') throw new TypeError('tessival.listen needs a function');
      var key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(listener);
    },
    listenBatch: function (name, listener) {
      if (typeof listener !== 'function') throw new TypeError('tessival.listenBatch needs a function');
      var key = String(name);
      if (!batchListeners.has(key)) batchListeners.set(key, []);
      batchListeners.get(key).push(listener);
    },
  });

  Object.defineProperty(window, 'tessival', { value: bridge });
  Object.defineProperty(window, '__tessivalDispatch', { value: dispatch });
  Object.defineProperty(window, '__tessivalDispatchAll', { value: dispatchAll });
})();
)JS";

}  // namespace

std::string_view bridge_user_script() { return kUserScript; }

std::string event_script(std::string_view event, std::string_view payload_json) {
    std::string script = "window.";
    script += kEventEntryName;
    script += '(';
    core::append_json_string(script, event);
    script += ',';
    core::append_json_string(script, payload_json);
    script += ");";
    return script;
}

std::string delivery_script(std::span<const std::pair<std::string_view, std::string_view>> events) {
    std::size_t size = kDeliveryEntryName.size() + 16;
    for (const auto& [name, payload] : events) size += name.size() + payload.size() + payload.size() / 8 + 8;
    std::string script;
    script.reserve(size);
    script += "window.";
    script += kDeliveryEntryName;
    script += "([";
    bool first = true;
    for (const auto& [name, payload] : events) {
        if (!first) script += ',';
        first = false;
        core::append_json_string(script, name);
        script += ',';
        core::append_json_string(script, payload);
    }
    script += "]);";
    return script;
}

std::string result_text(const nlohmann::ordered_json& result) {
    return result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string result_text(const app::CommandAnswer& answer) {
    if (const app::WrittenJson* written = answer.written()) return written->text;
    return result_text(*answer.value());
}

}  // namespace tessival::shell
