#pragma once
// Errors are values: every fallible operation returns Result<T> (a value or an error text)
// or Result<T, E> with a module's own error type.
#include <string>
#include <tl/expected.hpp>

namespace klavora {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;

template <class E>
tl::unexpected<std::decay_t<E>> fail(E&& error) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

inline tl::unexpected<std::string> fail(const char* error) { return tl::unexpected<std::string>(error); }

// Result<void> success value.
inline Result<void> ok() { return {}; }

}  // namespace klavora
