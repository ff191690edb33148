/*
 * Checks the path of a call from the page: its message is read under the window's token, its
 * arguments are decoded by position, the bound method runs, and the outcome becomes a script for
 * the page. Most tests take one stage alone with fixed texts. The error texts are compared word
 * for word, so a changed message in the bridge, or in the JSON library whose messages it quotes,
 * shows up here.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Bridge, DecodesArgumentsByPosition) {
  struct Case {
    const char* arguments;
    const char* ext;
    const char* b64;
    // nullptr means that decoding must succeed; otherwise ext and b64 are not looked at and stay
    // nullptr.
    const char* error;
  };
  const Case cases[] = {
      {R"(["png","QQ=="])", "png", "QQ==", nullptr},
      {R"(["json"])", "json", "", nullptr},  // a missing argument is empty
      {R"([])", "", "", nullptr},
      {R"([null,"QQ=="])", "", "QQ==", nullptr},                // null is empty too
      {R"(["pdf","QQ==",3,{"x":1}])", "pdf", "QQ==", nullptr},  // surplus ones are ignored
      {R"([5,"QQ=="])", nullptr, nullptr,
       "invalid argument 1: json: cannot unmarshal number into a value of type string"},
      {R"(["png",true])", nullptr, nullptr,
       "invalid argument 2: json: cannot unmarshal bool into a value of type string"},
      {R"(["png",["a"]])", nullptr, nullptr,
       "invalid argument 2: json: cannot unmarshal array into a value of type string"},
  };
  for (const Case& c : cases) {
    const auto decoded = vusk::decodeArguments<std::string, std::string>(json::parse(c.arguments));
    if (c.error) {
      EXPECT_EQ(decoded.error.value_or("decoded"), c.error) << c.arguments;
    } else {
      ASSERT_FALSE(decoded.error) << c.arguments << ": " << *decoded.error;
      EXPECT_EQ(std::get<0>(decoded.value), c.ext) << c.arguments;
      EXPECT_EQ(std::get<1>(decoded.value), c.b64) << c.arguments;
    }
  }
}

// Returns a value and an error together, as saveFlow does when the chosen file cannot be written.
vusk::Returned<bool> both(const vusk::CallContext&, std::string) {
  return {true, "write /x: disk full"};
}
// Puts the window number into its result, which shows that the context reached the method.
vusk::Returned<std::string> echo(const vusk::CallContext& context, std::string text) {
  return {text + "@" + std::to_string(context.window), std::nullopt};
}

TEST(Bridge, BoundMethodsReplyWithTheResultOrOnlyTheError) {
  const auto echoed = vusk::method(&echo)(vusk::CallContext{3}, json::parse(R"(["hi"])"));
  EXPECT_FALSE(echoed.error);
  EXPECT_EQ(echoed.result, "hi@3");
  // The empty argument list is no error here: the missing text is decoded as empty, so the method
  // runs. Its error then displaces the value true, and the result is null.
  const auto failed = vusk::method(&both)({}, json::array());
  EXPECT_EQ(failed.error.value_or(""), "write /x: disk full");
  EXPECT_TRUE(failed.result.is_null());
  const auto refused = vusk::method(&echo)({}, json::parse("[1]"));
  // rfind with position 0 tests for a prefix only; the rest of the message is covered by the table
  // above.
  EXPECT_EQ(refused.error.value_or("").rfind("invalid argument 1: ", 0), 0u);
}

TEST(Bridge, TakesOnlyCallsUnderTheWindowsToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const auto call = vusk::readCall(
      token + R"({"id":7,"key":"k1","name":"Studio.Save","args":["png","QQ=="]})", token);
  // ASSERT, not EXPECT: the lines below dereference call, so the test must stop if it holds
  // nothing.
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->error);
  EXPECT_EQ(call->call.id, 7);
  EXPECT_EQ(call->call.key, "k1");
  EXPECT_EQ(call->call.name, "Studio.Save");
  EXPECT_EQ(call->call.arguments, json::parse(R"(["png","QQ=="])"));
  const char* refused[] = {
      R"({"id":7,"key":"k1","name":"Studio.Save","args":[]})",                    // no token
      "ffffffffffffffffffffffffffffffff{\"id\":7,\"key\":\"k\",\"name\":\"S\"}",  // another token
  };
  for (const char* message : refused) EXPECT_FALSE(vusk::readCall(message, token)) << message;
  // Without a call number and a page key there is no one to answer.
  for (const char* body :
       {"not json", "[1]", R"({"key":"k","name":"S"})", R"({"id":1,"name":"S"})",
        R"({"id":"1","key":"k","name":"S"})", R"({"key":"k","args":["\ud800"]})"}) {
    EXPECT_FALSE(vusk::readCall(token + body, token)) << body;
  }
  EXPECT_FALSE(vusk::readCall(R"({"id":1})", ""));
  // A call without "args" is read as one with an empty list, so methods that take no arguments
  // need not be sent one.
  const auto noArguments =
      vusk::readCall(token + R"({"id":1,"key":"k","name":"Studio.Update"})", token);
  ASSERT_TRUE(noArguments);
  EXPECT_EQ(noArguments->call.arguments, json::array());
}

TEST(Bridge, ReadsLongTextsAsThePlainParserDoes) {
  // Long plain texts are taken out of the message before it is parsed; the
  // arguments must come out as a plain parse gives them, wherever they stand.
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string a(70000, 'A'), b(65536, 'b');
  const std::string cases[] = {
      R"(["png",")" + a + R"("])", R"(["x",")" + a + R"(",")" + b + R"(","short",")" + a + R"("])",
      R"([{")" + a + R"(":")" + b + R"("},{"k" : ")" + a + R"(" , "m":[")" + b + R"("]}])",
      R"(["\u00e9)" + a + R"(",")" + a + R"(\"",")" + a + "\u00e9" + R"("])",  // escapes, non-ASCII
  };
  for (const std::string& arguments : cases) {
    const std::string body = R"({"id":1,"key":"k","name":"Studio.Save","args":)" + arguments + "}";
    const auto received = vusk::readCall(token + body, token);
    ASSERT_TRUE(received) << arguments.substr(0, 40);
    EXPECT_FALSE(received->error);
    // The expected value comes from parsing the same body whole, so the test holds whatever length
    // counts as long. The failure text is cut to 40 characters to stay readable.
    EXPECT_EQ(received->call.arguments, json::parse(body)["args"]) << arguments.substr(0, 40);
  }
}

TEST(Bridge, AnswersACallWhoseTextCannotBeRead) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* body;
    const char* error;
  };
  // Columns count from the start of the body, without the 32 characters of the token. The second
  // body is 58 characters long, so its missing quote is reported at column 59.
  const Case cases[] = {
      // JSON.stringify writes a lone surrogate as an escape that no decoder takes.
      {R"({"id":3,"key":"k","name":"Studio.Save","args":["png","QQ==\ud800"]})",
       "vusk: the call's message cannot be read: parse error at line 1, column 65: syntax error "
       "while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF"},
      {R"({"id":3,"key":"k","name":"Studio.Save","args":["png","QQ==)",
       "vusk: the call's message cannot be read: parse error at line 1, column 59: syntax error "
       "while parsing value - invalid string: missing closing quote"},
      {R"({"id":3,"key":"k","args":[]})", "vusk: the call names no method"},
  };
  for (const Case& c : cases) {
    // received holds a call even though the message is faulty: the number and the key could still
    // be read, so the error can be sent to the page that waits for it.
    const auto received = vusk::readCall(token + c.body, token);
    ASSERT_TRUE(received) << c.body;
    EXPECT_EQ(received->call.id, 3) << c.body;
    EXPECT_EQ(received->call.key, "k") << c.body;
    EXPECT_EQ(received->error.value_or(""), c.error) << c.body;
  }
  // A message too large to take is answered from its first characters alone.
  const auto header = vusk::readHeader(
      token + R"({"id":9,"key":"k2","name":"Studio.Save","args":["png","QUJD)", token);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->id, 9);
  EXPECT_EQ(header->key, "k2");
  EXPECT_EQ(header->name, "Studio.Save");
  EXPECT_EQ(vusk::tooLarge(), "vusk: the call's message is larger than 160 MiB");
}

// Stands for a method that runs out of memory; the exception must become an error reply rather
// than leave answer.
vusk::Returned<bool> exhausted(const vusk::CallContext&, std::string) { throw std::bad_alloc(); }

TEST(Bridge, EveryCallGetsAReply) {
  const vusk::Methods methods{{"Studio.Echo", vusk::method(&echo)},
                              {"Studio.Save", vusk::method(&exhausted)}};
  // Sends the same call under different names, so that only the method found, or not found, makes
  // the difference.
  const auto reply = [&](const char* name) {
    return vusk::answer(methods, {1, "k", name, json::parse(R"(["hi"])")}, vusk::CallContext{2});
  };
  EXPECT_EQ(reply("Studio.Echo").result, "hi@2");
  EXPECT_EQ(reply("Studio.Version").error.value_or(""), "method Studio.Version is not bound");
  EXPECT_EQ(reply("Studio.Save").error.value_or(""), "vusk: Studio.Save failed: std::bad_alloc");
}

TEST(Bridge, RepliesCarryTheCallNumberAndPageKey) {
  const vusk::Call call{12, "abc", "Studio.Save", json::array()};
  // The script tests for the reply function first, so it does nothing in a page that has not
  // defined it.
  EXPECT_EQ(vusk::replyScript(call, {true, std::nullopt}),
            R"(window.__vuskReply&&window.__vuskReply({"id":12,"key":"abc","result":true}))");
  EXPECT_EQ(
      vusk::replyScript(call, {nullptr, "格式无效"}),
      R"(window.__vuskReply&&window.__vuskReply({"error":"\u683c\u5f0f\u65e0\u6548","id":12,"key":"abc"}))");
  EXPECT_EQ(vusk::notBound("Studio.Version"), "method Studio.Version is not bound");
}

TEST(Bridge, TokensAreFreshHexadecimalText) {
  const std::string a = vusk::randomToken();
  // 32 hexadecimal digits, the length of the fixed tokens in the tests above.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, vusk::randomToken());
  // The page's script must carry the token as a quoted string, since the page has to put it before
  // each message.
  EXPECT_NE(vusk::bridgeScript(a).find("\"" + a + "\""), std::string::npos);
}

}  // namespace
