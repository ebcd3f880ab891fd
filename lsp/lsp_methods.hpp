// The methods that LSP 3.17 defines for a client to send to a server.
#pragma once

#include <optional>
#include <string_view>

namespace vorlent::lsp {

enum class MethodKind { Request, Notification };

// None for a method that the protocol does not define.
std::optional<MethodKind> lsp_method_kind(std::string_view method);

}  // namespace vorlent::lsp
