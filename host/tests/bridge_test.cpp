#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Bridge, DecodesArgumentsByPosition) {
  struct Case {
    const char* arguments;
    const char* ext;
    const char* b64;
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

vusk::Returned<bool> both(const vusk::CallContext&, std::string) {
  return {true, "write /x: disk full"};
}
vusk::Returned<std::string> echo(const vusk::CallContext& context, std::string text) {
  return {text + "@" + std::to_string(context.window), std::nullopt};
}

TEST(Bridge, BoundMethodsReplyWithTheResultOrOnlyTheError) {
  const auto echoed = vusk::method(&echo)(vusk::CallContext{3}, json::parse(R"(["hi"])"));
  EXPECT_FALSE(echoed.error);
  EXPECT_EQ(echoed.result, "hi@3");
  const auto failed = vusk::method(&both)({}, json::array());
  EXPECT_EQ(failed.error.value_or(""), "write /x: disk full");
  EXPECT_TRUE(failed.result.is_null());
  const auto refused = vusk::method(&echo)({}, json::parse("[1]"));
  EXPECT_EQ(refused.error.value_or("").rfind("invalid argument 1: ", 0), 0u);
}

TEST(Bridge, TakesOnlyCallsUnderTheWindowsToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const auto call = vusk::parseCall(
      token + R"({"id":7,"key":"k1","name":"Studio.Save","args":["png","QQ=="]})", token);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->key, "k1");
  EXPECT_EQ(call->name, "Studio.Save");
  EXPECT_EQ(call->arguments, json::parse(R"(["png","QQ=="])"));
  const char* refused[] = {
      R"({"id":7,"key":"k1","name":"Studio.Save","args":[]})",                    // no token
      "ffffffffffffffffffffffffffffffff{\"id\":7,\"key\":\"k\",\"name\":\"S\"}",  // another token
  };
  for (const char* message : refused) EXPECT_FALSE(vusk::parseCall(message, token)) << message;
  for (const char* body : {"not json", "[1]", R"({"key":"k","name":"S"})", R"({"id":1,"name":"S"})",
                           R"({"id":"1","key":"k","name":"S"})"}) {
    EXPECT_FALSE(vusk::parseCall(token + body, token)) << body;
  }
  EXPECT_FALSE(vusk::parseCall(R"({"id":1})", ""));
  const auto noArguments =
      vusk::parseCall(token + R"({"id":1,"key":"k","name":"Studio.Update"})", token);
  ASSERT_TRUE(noArguments);
  EXPECT_EQ(noArguments->arguments, json::array());
}

TEST(Bridge, RepliesCarryTheCallNumberAndPageKey) {
  const vusk::Call call{12, "abc", "Studio.Save", json::array()};
  EXPECT_EQ(vusk::replyScript(call, {true, std::nullopt}),
            R"(window.__vuskReply&&window.__vuskReply({"id":12,"key":"abc","result":true}))");
  EXPECT_EQ(
      vusk::replyScript(call, {nullptr, "格式无效"}),
      R"(window.__vuskReply&&window.__vuskReply({"error":"\u683c\u5f0f\u65e0\u6548","id":12,"key":"abc"}))");
  EXPECT_EQ(vusk::notBound("Studio.Version"), "method Studio.Version is not bound");
}

TEST(Bridge, TokensAreFreshHexadecimalText) {
  const std::string a = vusk::randomToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, vusk::randomToken());
  EXPECT_NE(vusk::bridgeScript(a).find("\"" + a + "\""), std::string::npos);
}

}  // namespace
