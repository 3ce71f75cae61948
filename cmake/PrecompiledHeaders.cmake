# The third-party headers most files include, parsed once per target instead
# of once per file. A target's precompiled header is built before its first
# file and costs about what one file's parse of them costs; every later file
# of the target saves it.
#
# Only the sanitizer trees use them (TESSIVAL_PRECOMPILE_HEADERS, set by the
# asan and tsan presets): there they cut the longest builds of the test
# command, while GCC 12 at -O2 (dev, release) reports false -Warray-bounds
# errors inside std::string through a precompiled header that it does not
# report without one. The other trees also keep each file compiling from its
# own includes alone.
#
# tessival_precompile(<target> [ASYNC] [TESTS])
#   ASYNC  Asio's coroutine headers (the async toolkit and what is built on it)
#   TESTS  GoogleTest

option(TESSIVAL_PRECOMPILE_HEADERS "Precompile the heavy third-party headers of each target" OFF)

set(TESSIVAL_PCH_COMMON
  <nlohmann/json.hpp>
  <spdlog/spdlog.h>
  <string>
  <vector>
  <memory>
  <functional>
  <optional>
  <chrono>)

set(TESSIVAL_PCH_ASYNC
  <boost/asio/any_io_executor.hpp>
  <boost/asio/as_tuple.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp>
  <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp>)

set(TESSIVAL_PCH_TESTS <gtest/gtest.h>)

function(tessival_precompile target)
  if(NOT TESSIVAL_PRECOMPILE_HEADERS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "ASYNC;TESTS" "" "")
  set(headers ${TESSIVAL_PCH_COMMON})
  if(arg_ASYNC)
    list(APPEND headers ${TESSIVAL_PCH_ASYNC})
  endif()
  if(arg_TESTS)
    list(APPEND headers ${TESSIVAL_PCH_TESTS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
