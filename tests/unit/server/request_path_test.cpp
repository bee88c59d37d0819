/*
 * Tests the routing helpers: routeMethod lowercases the methods it knows and maps any other, even
 * an empty one, to get; normaliseRequestPath drops the query and outer slashes and decodes percent
 * escapes; RoutePattern matches a route against a normalised path.
 */
#include "service/server/request_path.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(RequestPathTest, MethodsInTheListOrTreatedAsGet) {
  struct Case {
    const char *method;
    const char *expected;
  } cases[] = {{"GET", "get"},
               {"post", "post"},
               {"OPTIONS", "options"},
               {"HEAD", "head"},
               {"PropFind", "propfind"},
               {"TRACE", "get"},
               {"CONNECT", "get"},
               {"", "get"},
               {"ALL", "all"}};
  for (const auto &c : cases)
    EXPECT_EQ(routeMethod(c.method), c.expected) << c.method;
}

TEST(RequestPathTest, NormalisedPaths) {
  struct Case {
    const char *target;
    const char *expected;
  } cases[] = {
      {"/health", "health"},
      {"/HEALTH/", "HEALTH"},
      {"///health///", "health"},
      {"/", ""},
      {"", ""},
      {"/health?x=1/", "health"},
      {"/a%20b", "a b"},
      {"/a%2Fb", "a%2Fb"},
      {"/a%2fb", "a%2fb"},
      {"/%68ealth", "health"},
      {"/bad%zzescape%4", "bad%zzescape%4"},
      {"/%2F", "%2F"},
      {"/a/b/", "a/b"},
  };
  // An encoded slash, in either case, stays encoded so decoding cannot add a path separator;
  // malformed escapes stay as written and letters keep their case.
  for (const auto &c : cases)
    EXPECT_EQ(normaliseRequestPath(c.target), c.expected) << c.target;
}

TEST(RequestPathTest, PatternsMatchWholePathsIgnoringCase) {
  struct Case {
    const char *route;
    const char *target;
    bool matches;
  } cases[] = {
      {"health", "/health", true},
      {"health", "/health/", true},
      {"health", "/HEALTH", true},
      {"health", "/health/x", false},
      {"health", "/healthy", false},
      {"health", "/%68ealth", true},
      {"/", "/", true},
      {"/", "", true},
      {"/", "/index.html", false},
      {"/check", "/Check/", true},
      {"/quorvex-ai-ca.crt", "/quorvex-ai-ca.crt", true},
      {"/quorvex-ai-ca.crt", "/quorvex-ai-caXcrt", false},
      {"ws", "/ws?token=1", true},
      {"files/*", "/files/a/b.txt", true},
      {"files/*", "/files", false},
      {"*", "/anything/at/all", true},
      {"a*b*c", "/aXXbYYc", true},
      {"a*b*c", "/aXXbYY", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(RoutePattern(c.route).matches(normaliseRequestPath(c.target)), c.matches)
        << c.route << " vs " << c.target;
}

} // namespace
} // namespace qv
