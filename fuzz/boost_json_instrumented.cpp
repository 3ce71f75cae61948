// Boost.JSON compiled into the fuzz targets that parse with it, so that
// libFuzzer's coverage instrumentation reaches into the parser (Debian's
// shared library is not instrumented). The executable's definitions take
// precedence over the shared library's; both come from the same headers.
#include <boost/json/src.hpp>
