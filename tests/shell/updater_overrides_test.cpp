/*
 * Checks when environment variables may replace the updater's built-in server, key and certificate
 * file. Both the switch passed by the caller and an address in the environment are needed;
 * ScopedEnv sets the variables and puts the old values back after each test.
 */
#include <gtest/gtest.h>

#include "shell/config.h"
#include "support/temp.h"

namespace kobarin::shell {
namespace {

TEST(UpdaterTestOverrides, OnlyTheTestSwitchLetsAnotherServerAndKeyIn) {
  test::ScopedEnv endpoint("KOBARIN_TEST_UPDATE_ENDPOINT", "https://127.0.0.1:4443/latest.json");
  test::ScopedEnv key("KOBARIN_TEST_UPDATE_PUBKEY", "a-test-key");
  test::ScopedEnv ca("KOBARIN_TEST_UPDATE_CA_FILE", "/tmp/cert.pem");
  EXPECT_FALSE(updater_test_overrides(false).has_value()) << "a copy started normally keeps its own server and key";
  auto o = updater_test_overrides(true);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->endpoint, "https://127.0.0.1:4443/latest.json");
  EXPECT_EQ(o->public_key, "a-test-key");
  EXPECT_EQ(o->ca_file, "/tmp/cert.pem");
  // The overriding values still pass the same checks as built-in ones.
  EXPECT_FALSE(check_updater_config({o->endpoint, o->public_key}).ok());
}

TEST(UpdaterTestOverrides, WithoutAnAddressTheBuiltInValuesStay) {
  // Removed, not just left alone, so that a value from the surrounding environment cannot count. A
  // key by itself changes nothing.
  test::ScopedEnv endpoint("KOBARIN_TEST_UPDATE_ENDPOINT", std::nullopt);
  test::ScopedEnv key("KOBARIN_TEST_UPDATE_PUBKEY", "a-test-key");
  EXPECT_FALSE(updater_test_overrides(true).has_value());
}

}  // namespace
}  // namespace kobarin::shell
