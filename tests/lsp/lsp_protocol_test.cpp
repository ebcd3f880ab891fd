/*
 * Drives a language server session with raw JSON message bodies and compares the raw reply texts,
 * so even the order of JSON members counts. Server hands bodies to accept_message, which decides
 * on them by the session state and queues tasks; run_next_task then works through the queue,
 * changes the documents in the backend and yields the replies. Keeping the two steps apart lets a
 * test place a cancellation, a shutdown or an exit behind a request that has not run yet. Session
 * and documents carry over between calls on one Server, so the order of calls within a test
 * matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "lsp_methods.hpp"
#include "methods.hpp"
#include "protocol.hpp"

namespace vorlent::lsp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The id and params are pasted in as raw JSON, so a text id must bring its own quotes, as in
// "\"s\"". Empty params leave the member out altogether, which is a different message from one
// with "params":null. The method is put between quotes unescaped.
std::string request(std::string_view id, std::string_view method, std::string_view params = {}) {
  std::string body = R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) + '"';
  if (!params.empty()) body += R"(,"params":)" + std::string(params);
  return body + '}';
}

// The missing id is what makes this a notification: even a method such as "shutdown" then gets no
// reply.
std::string notification(std::string_view method, std::string_view params = {}) {
  std::string body = R"({"jsonrpc":"2.0","method":")" + std::string(method) + '"';
  if (!params.empty()) body += R"(,"params":)" + std::string(params);
  return body + '}';
}

// Builds an error without a "data" member; replies that carry one are written out in full in the
// tests. Pass "null" as the id for messages whose id could not be used.
std::string error_reply(std::string_view id, int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":")" + std::string(message) +
         R"("},"id":)" + std::string(id) + '}';
}

std::string result_reply(std::string_view id, std::string_view result) {
  return R"({"jsonrpc":"2.0","result":)" + std::string(result) + R"(,"id":)" + std::string(id) + '}';
}

// Uses id 1. Tests can still send their own request 1 after initialize(), because an id is free
// again once its request has run.
const std::string kInitialize = request("1", "initialize", R"({"processId":null,"capabilities":{}})");
// In the protocol, textDocumentSync 1 means that clients send the full text on each change, which
// fits how didChange is handled in the tests below.
const std::string kInitializeResult =
    result_reply("1", R"({"capabilities":{"completionProvider":{"triggerCharacters":[","," "]},"textDocumentSync":1}})");
// The document named here need not be open: a completion request for it still gets a list of
// keywords.
const std::string kCompletionParams = R"({"textDocument":{"uri":"file:///w/q.vl"},"position":{"line":0,"character":0}})";

// The text goes into the JSON unescaped, so it must not contain quotes, backslashes or line
// breaks. The version is fixed at 1, also when a test opens the same document twice.
std::string open_params(std::string_view uri, std::string_view text) {
  return R"({"textDocument":{"uri":")" + std::string(uri) + R"(","languageId":"vl","version":1,"text":")" +
         std::string(text) + R"("}})";
}

// Messages are read (routed) one after another before any task runs, as when
// they arrive together; then every task runs and the replies are collected.
struct Server {
  Session session;
  Backend backend;

  // Replies come back in the order of the queue, and tasks that give no reply, such as those of
  // notifications, add nothing to the list. Tasks queued earlier by direct calls to accept_message
  // are run here as well, so an empty list of bodies just drains the queue.
  std::vector<std::string> read_then_run(const std::vector<std::string>& bodies) {
    for (const auto& body : bodies) accept_message(session, body);
    std::vector<std::string> replies;
    while (!session.tasks.empty())
      if (auto reply = run_next_task(session, backend)) replies.push_back(*reply);
    return replies;
  }

  // A failed ASSERT_THAT returns from this helper only, not from the test that called it; the test
  // is still marked as failed.
  void initialize() { ASSERT_THAT(read_then_run({kInitialize}), ElementsAre(kInitializeResult)); }

  std::string document(std::string_view uri) {
    auto it = backend.documents.find(parse_uri(uri)->text);
    return it == backend.documents.end() ? "<none>" : std::string(it->second.as_text());
  }
};

TEST(Protocol, InitializeRepliesWithTheCapabilitiesWhateverItsParams) {
  const std::string params[] = {
      R"({"capabilities":{}})",
      R"({"processId":42,"rootUri":"file:///w","rootPath":"/w","trace":"verbose","locale":"de",)"
      R"("clientInfo":{"name":"ed","version":"1"},"workspaceFolders":[{"uri":"file:///w","name":"w"}],)"
      R"("initializationOptions":{"x":[1]},"capabilities":{"textDocument":{"completion":{"dynamicRegistration":true}}}})",
      R"({"processId":null,"rootUri":null,"workspaceFolders":null,"capabilities":{"experimental":5}})",
  };
  for (const auto& p : params) {
    // Each set of params needs a new server, since a second initialize on the same one is refused.
    Server server;
    EXPECT_THAT(server.read_then_run({request("1", "initialize", p)}), ElementsAre(kInitializeResult)) << p;
  }
}

TEST(Protocol, StatesDecideEachMessageWhenItIsRead) {
  Server server;
  // Before initialization: requests are refused, notifications dropped.
  EXPECT_THAT(server.read_then_run({request("0", "textDocument/completion", kCompletionParams),
                                    request("\"s\"", "shutdown"),
                                    notification("textDocument/didOpen", open_params("file:///w/q.vl", "SOURCE 1"))}),
              ElementsAre(error_reply("0", -32002, "Server not initialized"),
                          error_reply("\"s\"", -32002, "Server not initialized")));
  // The didOpen above was dropped when it was read, not kept until after initialization.
  EXPECT_EQ(server.document("file:///w/q.vl"), "<none>");

  // An initialize that is read but has not run yet leaves the server not
  // initialized for the messages read behind it.
  EXPECT_THAT(server.read_then_run({kInitialize, request("2", "shutdown"), request("3", "initialize", "{}")}),
              ElementsAre(kInitializeResult, error_reply("2", -32002, "Server not initialized"),
                          error_reply("3", -32600, "Invalid request")));

  // Valid params do not help: once the server is initialized, another initialize is an invalid
  // request. Request 3 above shows that the state is checked before the params, as its "{}" is not
  // reported as a missing field.
  EXPECT_THAT(server.read_then_run({request("4", "initialize", R"({"capabilities":{}})")}),
              ElementsAre(error_reply("4", -32600, "Invalid request")));
  // Unlike initialize, shutdown takes effect as soon as it is read. Request 6 is read while the
  // task of request 5 is still waiting, and is refused already.
  EXPECT_THAT(server.read_then_run({request("5", "shutdown"), request("6", "textDocument/completion", kCompletionParams),
                                    request("7", "shutdown"), request("8", "initialize", R"({"capabilities":{}})"),
                                    notification("textDocument/didOpen", open_params("file:///w/q.vl", "x"))}),
              ElementsAre(result_reply("5", "null"), error_reply("6", -32600, "Invalid request"),
                          error_reply("7", -32600, "Invalid request"), error_reply("8", -32600, "Invalid request")));
  EXPECT_EQ(server.document("file:///w/q.vl"), "<none>");
}

TEST(Protocol, AFailedInitializeLeavesTheServerNotInitialized) {
  Server server;
  // The four are read before any task runs, and a valid initialize still waiting would turn the
  // next one into an "Invalid request". That each gets its own params error shows that params are
  // checked on reading and that a failure leaves the state as it was. Params of null count as
  // missing.
  EXPECT_THAT(server.read_then_run({request("1", "initialize"), request("2", "initialize", "{}"),
                                    request("3", "initialize", "null"),
                                    request("4", "initialize", R"({"capabilities":{},"processId":"x"})")}),
              ElementsAre(error_reply("1", -32602, "Missing params field"),
                          error_reply("2", -32602, "missing field `capabilities`"),
                          error_reply("3", -32602, "Missing params field"),
                          error_reply("4", -32602, "invalid type at `processId`: expected an integer, found a string")));
  // After four failures a correct initialize must still succeed.
  server.initialize();
}

TEST(Protocol, MethodsWithoutAHandler) {
  Server server;
  server.initialize();
  // Three outcomes are told apart. Requests the protocol defines but the server does not serve get
  // a plain "Method not found". Names that are not requests a client can send, such as
  // window/showMessage, get the same error with the method name as "data". Notification methods
  // sent with an id are invalid requests, even those the server handles.
  EXPECT_THAT(
      server.read_then_run({
          request("1", "textDocument/hover", kCompletionParams),
          request("2", "workspace/symbol"),
          request("3", "vorlent/explain", "[1]"),
          request("4", "window/showMessage", "{}"),
          request("5", "$/custom"),
          // Notifications of the protocol, sent with an id.
          request("6", "textDocument/didSave", "{}"),
          request("7", "textDocument/didOpen", open_params("file:///w/q.vl", "x")),
          request("8", "initialized", "{}"),
          request("9", "$/cancelRequest", R"({"id":1})"),
          // Requests sent without an id, and unknown notifications, get nothing.
          notification("textDocument/completion", kCompletionParams),
          notification("textDocument/hover", kCompletionParams),
          notification("vorlent/ping"),
          notification("shutdown"),
      }),
      ElementsAre(error_reply("1", -32601, "Method not found"), error_reply("2", -32601, "Method not found"),
                  R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":"vorlent/explain"},"id":3})",
                  R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":"window/showMessage"},"id":4})",
                  R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":"$/custom"},"id":5})",
                  error_reply("6", -32600, "Invalid request"), error_reply("7", -32600, "Invalid request"),
                  error_reply("8", -32600, "Invalid request"), error_reply("9", -32600, "Invalid request")));
  // Being refused, the didOpen with id 7 must not have stored its text either.
  EXPECT_EQ(server.document("file:///w/q.vl"), "<none>");
  // The "shutdown" without an id did not shut the server down.
  EXPECT_THAT(server.read_then_run({request("10", "shutdown")}), ElementsAre(result_reply("10", "null")));
}

// A served method is a request or a notification as the protocol defines it.
TEST(Protocol, EveryServedMethodHasTheProtocolsKind) {
  // The loop variable must be a reference, because the next check compares addresses and a copy
  // would not match. It also catches two entries with the same name, since find_method can return
  // only one of them.
  for (const Method& method : served_methods()) {
    EXPECT_EQ(find_method(method.name), &method) << method.name;
    EXPECT_EQ(lsp_method_kind(method.name), method.kind) << method.name;
  }
}

TEST(Protocol, ParamsOfTheWrongFormAreRefusedWithTheMismatch) {
  struct Case {
    std::string method;
    std::string params;  // empty: no "params" member
    std::string message;
  };
  // The path in a message starts at the params object, so a mismatch of the params as a whole has
  // no path. Optional members are checked too when present: a context without triggerKind is
  // refused although context itself may be left out. For line, -1 is an integer out of range and
  // so a bad value, while 0.5 is a bad type.
  const Case cases[] = {
      {"textDocument/completion", "", "Missing params field"},
      {"textDocument/completion", "null", "Missing params field"},
      {"textDocument/completion", "[]", "invalid type: expected an object, found an array"},
      {"textDocument/completion", R"({"position":{"line":0,"character":0}})", "missing field `textDocument`"},
      {"textDocument/completion", R"({"textDocument":{"uri":"file:///a"}})", "missing field `position`"},
      {"textDocument/completion", R"({"textDocument":{},"position":{"line":0,"character":0}})",
       "missing field `textDocument.uri`"},
      {"textDocument/completion", R"({"textDocument":{"uri":5},"position":{"line":0,"character":0}})",
       "invalid type at `textDocument.uri`: expected a string, found an integer"},
      {"textDocument/completion", R"({"textDocument":{"uri":"q.vl"},"position":{"line":0,"character":0}})",
       "invalid value at `textDocument.uri`: relative URL without a base"},
      {"textDocument/completion", R"({"textDocument":{"uri":"file:///a"},"position":{"line":-1,"character":0}})",
       "invalid value at `position.line`: -1 is not an unsigned 32-bit integer"},
      {"textDocument/completion", R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":0.5}})",
       "invalid type at `position.character`: expected an unsigned 32-bit integer, found a floating-point number"},
      {"textDocument/completion",
       R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":0},"context":{"triggerCharacter":","}})",
       "missing field `context.triggerKind`"},
      {"textDocument/completion",
       R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":0},"workDoneToken":true})",
       "invalid type at `workDoneToken`: expected an integer or a string, found a boolean"},
      {"shutdown", "{}", "invalid type: expected no params, found an object"},
  };
  for (const auto& c : cases) {
    Server server;
    server.initialize();
    EXPECT_THAT(server.read_then_run({request("9", c.method, c.params)}), ElementsAre(error_reply("9", -32602, c.message)))
        << c.params;
  }
}

TEST(Protocol, NotificationsWithParamsOfTheWrongFormAreDropped) {
  Server server;
  server.initialize();
  // A single mismatch drops the whole notification, even in a member the stored text does not
  // depend on: the change with "range":5 has a usable text but is not applied. There is no id to
  // reply to, so the client gets no error.
  EXPECT_THAT(server.read_then_run({
                  notification("textDocument/didOpen"),
                  notification("textDocument/didOpen", R"({"textDocument":{"uri":"file:///a","text":"x"}})"),
                  notification("textDocument/didOpen", open_params("relative/q.vl", "x")),
                  notification("textDocument/didOpen",
                               R"({"textDocument":{"uri":"file:///a","languageId":"vl","version":1}})"),
                  notification("textDocument/didChange",
                               R"({"textDocument":{"uri":"file:///a","version":1},"contentChanges":[{"rangeLength":0}]})"),
                  notification("textDocument/didChange",
                               R"({"textDocument":{"uri":"file:///a","version":1},"contentChanges":[{"range":5,"text":"x"}]})"),
                  notification("textDocument/didChange", R"({"textDocument":{"uri":"file:///a","version":1}})"),
              }),
              IsEmpty());
  EXPECT_EQ(server.document("file:///a"), "<none>");
}

TEST(Protocol, TextSynchronisationKeepsTheLastFullText) {
  Server server;
  server.initialize();
  // Takes the changes as a raw JSON array, so a test can send none, one or several in one
  // notification.
  auto change = [](std::string_view uri, std::string_view changes) {
    return notification("textDocument/didChange",
                        R"({"textDocument":{"uri":")" + std::string(uri) + R"(","version":2},"contentChanges":)" +
                            std::string(changes) + "}");
  };
  // The range covers one character, yet a change that carries it is stored as the complete new
  // text. For c.vl the three changes are taken in turn and leave "c3", not a text patched together
  // from them.
  const std::string range = R"("range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"rangeLength":1)";
  EXPECT_THAT(server.read_then_run({
                  notification("textDocument/didOpen", open_params("file:///w/a.vl", "first")),
                  notification("textDocument/didOpen", open_params("file:///w/a.vl", "second")),
                  change("file:///w/a.vl", "[]"),
                  // Never opened: stored all the same.
                  change("file:///w/b.vl", R"([{"text":"b1"}])"),
                  change("file:///w/c.vl", "[{" + range + R"(,"text":"c1"},{)" + range + R"(,"text":"c2"},{)" + range +
                                               R"(,"text":"c3"}])"),
                  notification("textDocument/didOpen", open_params("file:///w/d.vl", "d")),
                  notification("textDocument/didClose", R"({"textDocument":{"uri":"file:///w/d.vl"}})"),
                  notification("textDocument/didClose", R"({"textDocument":{"uri":"file:///w/never.vl"}})"),
              }),
              IsEmpty());
  // Opening a document again replaces its text, and an empty list of changes leaves it alone.
  EXPECT_EQ(server.document("file:///w/a.vl"), "second");
  EXPECT_EQ(server.document("file:///w/b.vl"), "b1");
  EXPECT_EQ(server.document("file:///w/c.vl"), "c3");
  EXPECT_EQ(server.document("file:///w/d.vl"), "<none>");
  // The three are a, b and c: d was closed again, and closing never.vl, which was not open, adds
  // no entry.
  EXPECT_EQ(server.backend.documents.size(), 3u);
}

TEST(Protocol, DocumentsAreKeyedByTheNormalisedUri) {
  Server server;
  server.initialize();
  server.read_then_run({notification("textDocument/didOpen", open_params("file:///w/a%7Eb.vl", "one")),
                        notification("textDocument/didChange",
                                     R"({"textDocument":{"uri":"FILE://localhost/w/a~b.vl","version":2},)"
                                     R"("contentChanges":[{"text":"two"}]})")});
  EXPECT_EQ(server.document("file:///w/a~b.vl"), "two");
  // A third spelling of the same key: the single slash after the scheme and the "." segment are
  // normalised away, so the close finds the document.
  server.read_then_run({notification("textDocument/didClose", R"({"textDocument":{"uri":"file:/w/./a%7eb.vl"}})")});
  EXPECT_THAT(server.backend.documents, IsEmpty());
}

TEST(Protocol, CancellationOfRequestsNotYetRun) {
  Server server;
  server.initialize();
  const std::string cancel_1 = notification("$/cancelRequest", R"({"id":1})");
  // A cancelled request is still answered, with -32800 and at its own place in the queue. The
  // number 1 and the text "1" are different ids, so both can be in the queue and cancel_1 reaches
  // only the number; the other keeps the params error it got when read. The cancellation with id
  // 1.5 is dropped without ending the session.
  EXPECT_THAT(server.read_then_run({
                  request("1", "textDocument/completion", kCompletionParams),
                  request("\"1\"", "textDocument/completion", "{}"),
                  cancel_1,
                  // An id that is not in progress, or of another type, is ignored.
                  notification("$/cancelRequest", R"({"id":77})"),
                  notification("$/cancelRequest", R"({"id":"9"})"),
                  notification("$/cancelRequest", R"({"id":1.5})"),
                  request("9", "shutdown"),
              }),
              ElementsAre(error_reply("1", -32800, "Canceled"),
                          error_reply("\"1\"", -32602, "missing field `textDocument`"), result_reply("9", "null")));
}

TEST(Protocol, AnIdStillInProgressCannotBeReused) {
  Server server;
  server.initialize();
  const std::string completion = request("7", "textDocument/completion", kCompletionParams);
  // The first completion takes id 7, so the second is refused while the first waits. That refusal
  // does not free the id or replace the first request, which the cancellation still finds. Reading
  // the cancellation frees the id at once, before any task has run, and the third completion is
  // accepted.
  auto replies = server.read_then_run({
      completion,
      completion,
      notification("$/cancelRequest", R"({"id":7})"),
      // Once cancelled, the id is free again.
      completion,
  });
  // The replies are indexed below, so a wrong count must end the test here.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], error_reply("7", -32800, "Canceled"));
  EXPECT_EQ(replies[1], error_reply("7", -32600, "Invalid request"));
  // Checks just the start and the end of the reply, so the test does not depend on the full list
  // of completions.
  EXPECT_TRUE(replies[2].starts_with(R"({"jsonrpc":"2.0","result":[{"detail":"Vorlent keyword")")) << replies[2];
  EXPECT_TRUE(replies[2].ends_with(R"(],"id":7})")) << replies[2];
  // So is the id of a request that has run.
  replies = server.read_then_run({completion});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ends_with(R"(],"id":7})")) << replies[0];
}

TEST(Protocol, ExitCancelsEverythingQueuedAndEndsReading) {
  Server server;
  server.initialize();
  // Queued without running, so that all three are still waiting when exit is read.
  for (const auto& body : {request("1", "textDocument/completion", kCompletionParams), request("3", "bogus"),
                           request("2", "shutdown")})
    accept_message(server.session, body);
  accept_message(server.session, notification("exit"));
  EXPECT_TRUE(server.session.stop_reading);
  // Request 4 is read after the exit and gets no reply at all. Of those waiting, "bogus" keeps its
  // own error, as it was settled on reading, and the other two become cancelled; the replies keep
  // the order 1, 3, 2.
  EXPECT_THAT(server.read_then_run({request("4", "shutdown")}),
              ElementsAre(error_reply("1", -32800, "Canceled"),
                          R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":"bogus"},"id":3})",
                          error_reply("2", -32800, "Canceled")));
}

TEST(Protocol, ExitIsAcceptedInEveryState) {
  // 0 sends exit to a server not yet initialized, 1 to an initialized one and 2 to one that has
  // been shut down.
  for (int shut_down_after = 0; shut_down_after < 3; ++shut_down_after) {
    Server server;
    if (shut_down_after > 0) server.initialize();
    if (shut_down_after > 1) server.read_then_run({request("2", "shutdown")});
    EXPECT_THAT(server.read_then_run({notification("exit")}), IsEmpty());
    EXPECT_EQ(server.session.state, ProtocolState::Exited);
    EXPECT_TRUE(server.session.stop_reading);
  }
}

// Sent with an id, "exit" is refused like every notification method and
// changes nothing: the session goes on.
TEST(Protocol, ExitWithAnIdIsRefusedAndDropped) {
  Server server;
  // Before initialization the state is checked first, so the reply is the same as for any other
  // request; the invalid use of exit is reported only later.
  EXPECT_THAT(server.read_then_run({request("4", "exit")}), ElementsAre(error_reply("4", -32002, "Server not initialized")));
  server.initialize();
  const std::string completion = request("6", "textDocument/completion", kCompletionParams);
  // The completion is still waiting when both exits are read. A real exit would cancel it, so its
  // normal result shows that the refused ones had no effect on the queue.
  auto replies = server.read_then_run({completion, request("5", "exit"), request("\"x\"", "exit", "{}")});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_TRUE(replies[0].ends_with(R"(],"id":6})")) << replies[0];
  EXPECT_EQ(replies[1], error_reply("5", -32600, "Invalid request"));
  EXPECT_EQ(replies[2], error_reply("\"x\"", -32600, "Invalid request"));
  EXPECT_EQ(server.session.state, ProtocolState::Initialized);
  EXPECT_FALSE(server.session.stop_reading);
  EXPECT_THAT(server.read_then_run({request("7", "shutdown"), request("8", "exit")}),
              ElementsAre(result_reply("7", "null"), error_reply("8", -32600, "Invalid request")));
  EXPECT_EQ(server.session.state, ProtocolState::ShutDown);
  EXPECT_FALSE(server.session.stop_reading);
}

TEST(Protocol, UndecodableMessagesGetOneReplyUnderANullIdAndEndReading) {
  struct Case {
    std::string body;
    int code;
  };
  // Bodies that are not exactly one JSON text in valid UTF-8 give -32700, which includes a
  // complete message with more text behind it. Valid JSON that is not a usable message gives
  // -32600: arrays, even of correct messages, a version other than the text "2.0", or an id that
  // is a fraction, a boolean, an object or above INT64_MAX.
  const Case cases[] = {
      {"", -32700},
      {"{", -32700},
      {"Content-Length: 2", -32700},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"x\xff\"}", -32700},
      {R"({"jsonrpc":"2.0","method":"initialized"} x)", -32700},
      {"[]", -32600},
      {R"([{"jsonrpc":"2.0","method":"initialized"}])", -32600},
      {"null", -32600},
      {R"({"jsonrpc":"1.0","id":1,"method":"shutdown"})", -32600},
      {R"({"id":1,"method":"shutdown"})", -32600},
      {R"({"jsonrpc":2.0,"id":1,"method":"shutdown"})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", -32600},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"shutdown"})", -32600},
      {R"({"jsonrpc":"2.0","id":true,"method":"shutdown"})", -32600},
      {R"({"jsonrpc":"2.0","id":{},"method":"shutdown"})", -32600},
      {R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"shutdown"})", -32600},
      {R"({"jsonrpc":"2.0","id":1})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"error":"bad"})", -32600},
  };
  for (const auto& c : cases) {
    Server server;
    server.initialize();
    std::string message = c.code == -32700 ? "Parse error" : "Invalid request";
    // The reply has a null id even where the body holds a readable one, such as 1.
    EXPECT_THAT(server.read_then_run({c.body}), ElementsAre(error_reply("null", c.code, message))) << c.body;
    EXPECT_TRUE(server.session.stop_reading) << c.body;
  }
}

TEST(Protocol, AcceptedShapesThatAreNotRequests) {
  Server server;
  server.initialize();
  // A null id is echoed as null, so the shutdown gets a proper reply and is not taken for a
  // notification. A negative id is valid too.
  EXPECT_THAT(server.read_then_run({
                  // Replies from the client have nothing to answer.
                  R"({"jsonrpc":"2.0","id":1,"result":null})",
                  R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"m"}})",
                  // Unknown members are ignored; a null id is an id.
                  R"({"jsonrpc":"2.0","id":-3,"method":"textDocument/completion","params":null,"extra":[1]})",
                  R"({"jsonrpc":"2.0","id":null,"method":"shutdown"})",
              }),
              ElementsAre(error_reply("-3", -32602, "Missing params field"), result_reply("null", "null")));
  EXPECT_FALSE(server.session.stop_reading);
}

TEST(Protocol, AMalformedFrameIsAParseErrorAndEndsReading) {
  Server server;
  server.initialize();
  accept_message(server.session, request("1", "shutdown"));
  // Unlike exit, this does not cancel what is already queued: request 1 still gets its result, and
  // the parse error follows as the last reply.
  accept_malformed_frame(server.session);
  EXPECT_TRUE(server.session.stop_reading);
  EXPECT_THAT(server.read_then_run({}),
              ElementsAre(result_reply("1", "null"), error_reply("null", -32700, "Parse error")));
}

TEST(Protocol, TheQueueHoldsFourInProgressAndAHundredWaiting) {
  Server server;
  server.initialize();
  // The limit is 4 + 100 = 104 messages, and these take 103 places. The method is unknown, but its
  // error reply waits in the queue like any other task. The initialize before them has already run
  // and no longer counts.
  for (int i = 0; i < 103; ++i) accept_message(server.session, request(std::to_string(i), "x/y"));
  EXPECT_FALSE(session_full(server.session));
  // The 104th place goes to a notification, which counts like a request although it gets no reply.
  accept_message(server.session, notification("textDocument/didOpen", open_params("file:///w/q.vl", "x")));
  EXPECT_TRUE(session_full(server.session));
  // Running one task brings the count back to 103, so there is room again.
  run_next_task(server.session, server.backend);
  EXPECT_FALSE(session_full(server.session));
}

}  // namespace
}  // namespace vorlent::lsp
