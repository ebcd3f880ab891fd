/*
 * Tells whether a method name is a request or a notification by a binary search in a constant
 * table. The table is sorted by name, and a compile-time check guards that order, because the
 * search depends on it. An entry here says only that the name is known and which kind it has;
 * whether the server handles the method is decided by the separate table behind find_method.
 */
#include "lsp_methods.hpp"

#include <algorithm>
#include <utility>

namespace vorlent::lsp {

namespace {

using enum MethodKind;

// Sorted by name. Methods that only a server sends to a client (such as
// "window/showMessage" or "workspace/configuration") are not served here, so a
// client that sends one gets the answer for an unknown method.
constexpr std::pair<std::string_view, MethodKind> kClientMethods[] = {
    {"$/cancelRequest", Notification},
    {"$/progress", Notification},
    {"$/setTrace", Notification},
    {"callHierarchy/incomingCalls", Request},
    {"callHierarchy/outgoingCalls", Request},
    {"codeAction/resolve", Request},
    {"codeLens/resolve", Request},
    {"completionItem/resolve", Request},
    {"documentLink/resolve", Request},
    {"exit", Notification},
    {"initialize", Request},
    {"initialized", Notification},
    {"inlayHint/resolve", Request},
    {"notebookDocument/didChange", Notification},
    {"notebookDocument/didClose", Notification},
    {"notebookDocument/didOpen", Notification},
    {"notebookDocument/didSave", Notification},
    {"shutdown", Request},
    {"textDocument/codeAction", Request},
    {"textDocument/codeLens", Request},
    {"textDocument/colorPresentation", Request},
    {"textDocument/completion", Request},
    {"textDocument/declaration", Request},
    {"textDocument/definition", Request},
    {"textDocument/diagnostic", Request},
    {"textDocument/didChange", Notification},
    {"textDocument/didClose", Notification},
    {"textDocument/didOpen", Notification},
    {"textDocument/didSave", Notification},
    {"textDocument/documentColor", Request},
    {"textDocument/documentHighlight", Request},
    {"textDocument/documentLink", Request},
    {"textDocument/documentSymbol", Request},
    {"textDocument/foldingRange", Request},
    {"textDocument/formatting", Request},
    {"textDocument/hover", Request},
    {"textDocument/implementation", Request},
    {"textDocument/inlayHint", Request},
    {"textDocument/inlineValue", Request},
    {"textDocument/linkedEditingRange", Request},
    {"textDocument/moniker", Request},
    {"textDocument/onTypeFormatting", Request},
    {"textDocument/prepareCallHierarchy", Request},
    {"textDocument/prepareRename", Request},
    {"textDocument/prepareTypeHierarchy", Request},
    {"textDocument/rangeFormatting", Request},
    {"textDocument/references", Request},
    {"textDocument/rename", Request},
    {"textDocument/selectionRange", Request},
    {"textDocument/semanticTokens/full", Request},
    {"textDocument/semanticTokens/full/delta", Request},
    {"textDocument/semanticTokens/range", Request},
    {"textDocument/signatureHelp", Request},
    {"textDocument/typeDefinition", Request},
    {"textDocument/willSave", Notification},
    {"textDocument/willSaveWaitUntil", Request},
    {"typeHierarchy/subtypes", Request},
    {"typeHierarchy/supertypes", Request},
    {"window/workDoneProgress/cancel", Notification},
    {"workspace/diagnostic", Request},
    {"workspace/didChangeConfiguration", Notification},
    {"workspace/didChangeWatchedFiles", Notification},
    {"workspace/didChangeWorkspaceFolders", Notification},
    {"workspace/didCreateFiles", Notification},
    {"workspace/didDeleteFiles", Notification},
    {"workspace/didRenameFiles", Notification},
    {"workspace/executeCommand", Request},
    {"workspace/symbol", Request},
    {"workspace/willCreateFiles", Request},
    {"workspace/willDeleteFiles", Request},
    {"workspace/willRenameFiles", Request},
    {"workspaceSymbol/resolve", Request},
};

// Stops the build when a new entry is out of place, since lower_bound could then miss names that
// are in the table. The order is by character code, not by dictionary: '/' comes before 'S', so
// the "workspace/" names stand before "workspaceSymbol/resolve", and a prefix such as "initialize"
// stands before "initialized". Equal names would pass this check, and the search would then find
// the first.
static_assert(std::ranges::is_sorted(kClientMethods, {}, &std::pair<std::string_view, MethodKind>::first));

}  // namespace

std::optional<MethodKind> lsp_method_kind(std::string_view method) {
  // The projection compares names alone, so the kind plays no part in the order.
  auto it = std::ranges::lower_bound(kClientMethods, method, {}, &std::pair<std::string_view, MethodKind>::first);
  // lower_bound gives the first name not less than `method`, which need not be equal:
  // "textDocument/hove" lands on "textDocument/hover" and is refused by the comparison. A name
  // after the last entry gives the end, which must be tested before it is dereferenced. The match
  // is exact, case included.
  if (it == std::ranges::end(kClientMethods) || it->first != method) return std::nullopt;
  return it->second;
}

}  // namespace vorlent::lsp
