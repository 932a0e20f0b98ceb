/*
 * Sends an argument list through the encoder and back, and checks that text other than a complete
 * JSON array of strings is turned down.
 */
#include <gtest/gtest.h>

#include "platform/linux/instance_args_linux.h"

namespace {

using namespace vesko::platform;

TEST(InstanceArgs, RoundTripAndRefusals) {
  // The raw newline in the last argument must come out escaped, or the text would span two lines.
  std::vector<std::string> args{"/usr/bin/vesko", "vesko-auth://cb?token=a b", "", "\xc3\xa9\n"};
  auto text = encode_instance_args(args);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
  EXPECT_EQ(decode_instance_args(text), args);
  EXPECT_EQ(decode_instance_args("[]"), std::vector<std::string>{});
  EXPECT_FALSE(decode_instance_args("[1]"));
  EXPECT_FALSE(decode_instance_args("{\"a\":1}"));
  EXPECT_FALSE(decode_instance_args("[\"a\""));
  EXPECT_FALSE(decode_instance_args(""));
}

}  // namespace
