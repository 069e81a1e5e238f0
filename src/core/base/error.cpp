/*
 * Builds chains of errors: wrapping puts a prefix before the text and keeps the cause, and find()
 * searches the chain by kind.
 */
#include "base/error.h"

namespace vexal {

Error::Error(std::string text, ErrorKind kind, std::string detail)
    : text_(std::move(text)), kind_(kind), detail_(std::move(detail)) {}

Error Error::wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.text();
  // The wrapper itself is generic, so the cause's kind is seen through find() or is().
  Error wrapped(std::move(text));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

const Error* Error::find(ErrorKind kind) const {
  for (const Error* error = this; error != nullptr; error = error->cause()) {
    if (error->kind() == kind) return error;
  }
  return nullptr;
}

}  // namespace vexal
