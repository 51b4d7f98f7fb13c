#include "core/providers/error.hpp"

#include <gtest/gtest.h>

#include "core/session/shared_read_error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo {
namespace {

using providers::error::kind;
using providers::error::message;
using providers::error::operation_message;

constexpr TextPair kSummary{"session source file is missing", "会话源文件不存在"};
constexpr TextPair kStep{"Run the listing again.", "重新列出会话。"};

TEST(ProviderError, DiagnosticSeenThroughSharedLayers) {
  ProviderError::Diagnostic d;
  d.summary = kSummary;
  d.capability = TextPair{"cannot export", "无法导出"};
  const ErrorPtr wrapped =
      SharedReadError::wrap(SharedReadError::wrap(ProviderError::diagnostic(std::move(d))));
  EXPECT_EQ(kind(wrapped), "DiagnosticCapabilityError");
  EXPECT_EQ(message(wrapped, Lang::en), "session source file is missing");
  EXPECT_EQ(message(wrapped, Lang::zh), "会话源文件不存在");
  EXPECT_EQ(operation_message(*wrapped, Lang::zh), "DiagnosticCapabilityError: 会话源文件不存在");
  EXPECT_EQ(wrapped->text(), "session source file is missing");
  EXPECT_NE(wrapped->source(), nullptr);
}

TEST(ProviderError, Missing) {
  const ErrorPtr e =
      ProviderError::missing(kSummary, std::string("/s/a\xff.jsonl"), {}, {"Codex: /s"}, {kStep});
  const auto* d = dynamic_cast<const ProviderError&>(*e).as_diagnostic();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->details, std::vector<std::string>{"missing path: /s/a\xEF\xBF\xBD.jsonl"});
  EXPECT_EQ(d->roots, std::vector<std::string>{"Codex: /s"});
  EXPECT_EQ(d->next_steps, std::vector<ProviderText>{kStep});
  EXPECT_FALSE(d->capability);
  EXPECT_EQ(kind(e), "DiagnosticFileNotFoundError");

  const ErrorPtr more = ProviderError::missing(kSummary, "/p", {"a", "b"}, {}, {});
  EXPECT_EQ(dynamic_cast<const ProviderError&>(*more).as_diagnostic()->details,
            (std::vector<std::string>{"missing path: /p", "a", "b"}));
}

TEST(ProviderError, MessageAndCause) {
  const ErrorPtr m = ProviderError::message(TextPair{"Session not found", "未找到会话"});
  EXPECT_EQ(kind(m), "ValueError");
  EXPECT_EQ(operation_message(*m, Lang::en), "ValueError: Session not found");
  EXPECT_EQ(operation_message(*m, Lang::zh), "ValueError: 未找到会话");

  // A text with a catalog key is the catalog's, in the language asked for.
  const ErrorPtr keyed = ProviderError::message(Msg::DIAG_DEEPCHAT_SCHEMA);
  EXPECT_EQ(keyed->text(), "This database does not contain the supported DeepChat session tables.");
  EXPECT_EQ(message(keyed, Lang::zh), "数据库不包含受支持的 DeepChat 会话表。");

  const ErrorPtr c = ProviderError::cause("OverflowError", "date value out of range");
  EXPECT_EQ(c->text(), "date value out of range");
  EXPECT_EQ(operation_message(*c, Lang::zh), "OverflowError: date value out of range");
}

TEST(ProviderErrorFunctions, OtherErrors) {
  const ErrorPtr plain = make_error("days is out of range");
  EXPECT_FALSE(kind(plain));
  EXPECT_EQ(operation_message(*SharedReadError::wrap(plain), Lang::en), "days is out of range");

  const ErrorPtr file = storage::source_io::Error::boxed_errno("x.jsonl", ENOENT);
  EXPECT_EQ(operation_message(*SharedReadError::wrap(file), Lang::en),
            "FileNotFoundError: [Errno 2] No such file or directory: 'x.jsonl'");
}

}  // namespace
}  // namespace quarlo
