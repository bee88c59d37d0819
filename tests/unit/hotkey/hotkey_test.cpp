/*
 * Checks that describe renders a HotKey as its identifier, key, modifiers in list order and scope,
 * all in one line.
 */
#include "service/hotkey/hotkey.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(HotKeyTest, DescriptionNamesIdentifierKeyModifiersAndScope) {
  HotKey hotKey{"3f0c2a4e-8b1d-4c6e-9a7f-2d5b8e1c0f93",
                HotKeyKey::backspace,
                {HotKeyModifier::control, HotKeyModifier::shift},
                HotKeyScope::system};
  EXPECT_EQ(describe(hotKey), "HotKey(identifier: 3f0c2a4e-8b1d-4c6e-9a7f-2d5b8e1c0f93, key: "
                              "backspace, modifiers: [control, shift], scope: system)");
  // A one-letter identifier and no modifiers still print every field, the empty set as [].
  EXPECT_EQ(describe(HotKey{"x", HotKeyKey::up, {}, HotKeyScope::system}),
            "HotKey(identifier: x, key: up, modifiers: [], scope: system)");
}

} // namespace
} // namespace qv
