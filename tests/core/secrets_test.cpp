#include <gtest/gtest.h>

#include "core/secrets.hpp"
#include "net/http.hpp"

using namespace lode;

TEST(Secrets, MasksTheKeyAndItsBasicForms) {
  secrets::remember("k-0123456789abcdefghijklmnopqrstu");
  // base64("k-0123456789abcdefghijklmnopqrstu:") and base64(":k-0123456789abcdefghijklmnopqrstu"):
  // the last character, holding a few bits of the last byte only, may stay.
  EXPECT_EQ(secrets::mask("Authorization: Basic ay0wMTIzNDU2Nzg5YWJjZGVmZ2hpamtsbW5vcHFyc3R1Og=="),
            "Authorization: Basic ***g==");
  EXPECT_EQ(secrets::mask("Basic OmstMDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0dQ=="), "Basic ***Q==");
  EXPECT_EQ(secrets::mask("Bearer k-0123456789abcdefghijklmnopqrstu and k-0123456789abcdefghijklmnopqrstu"),
            "Bearer *** and ***");
  EXPECT_EQ(secrets::mask("nothing to hide"), "nothing to hide");
  // Too short to be a key: ordinary text stays as it is.
  secrets::remember("abc");
  EXPECT_EQ(secrets::mask("abc"), "abc");
}

// Every secret a request carries is remembered when the request is built, whatever the
// service: an Alpaca-style key pair, a bearer token, a Basic password.
TEST(Secrets, RequestSecretsAreRememberedWhenBuilt) {
  net::Request r;
  r.sensitive_header("APCA-API-SECRET-KEY", "alpaca-secret-991").bearer("bearer-token-992");
  net::Request b;
  b.basic_auth("plainuser", "basic-password-993");
  EXPECT_EQ(secrets::mask("echo: alpaca-secret-991 / Bearer bearer-token-992 / basic-password-993 / plainuser"),
            "echo: *** / Bearer *** / *** / plainuser");
}
