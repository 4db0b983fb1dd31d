// The keyboard and mouse built-ins, called by name over the null window.
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"
#include "Function/Function_Interaction.h"
#include "InputFixture.h"
#include "functions/BuiltinFixture.h"

namespace inputtest {
namespace {

using builtintest::Value;

class InputBuiltinsTest : public InputTest {
 protected:
  InputBuiltinsTest() {
    static const bool registered = [] {
      Interaction_RegisterFunctions();
      Platform_RegisterFunctions();  // the device_mouse_* family
      return true;
    }();
    (void)registered;
  }
  static Value Call(const char* name, std::vector<Value> args = {}) {
    builtintest::CallResult r = builtintest::Call(name, args);
    EXPECT_EQ(r.errors, "") << name;
    return r.result;
  }
  static double Num(const char* name, std::vector<Value> args = {}) {
    Value v = Call(name, std::move(args));
    EXPECT_EQ(v.Kind(), uint32_t(VALUE_REAL)) << name;
    return v.Number();
  }
};

// keyboard_check and its pressed and released forms, with no key and with
// key 65 going down in the step.
struct KeyCheckRow {
  int key;
  double noKey, keyHeld;
};
const KeyCheckRow kKeyChecks[] = {
    {0, 1, 0}, {1, 0, 1}, {65, 0, 1}, {66, 0, 0}, {-5, 0, 0}, {300, 0, 0},
};

TEST_F(InputBuiltinsTest, KeyboardChecksAnswerNoKeyAnyKeyAndOneKey) {
  Step();
  for (const KeyCheckRow& r : kKeyChecks) {
    for (const char* name : {"keyboard_check", "keyboard_check_pressed"}) {
      EXPECT_EQ(Num(name, {r.key}), r.noKey) << name << " " << r.key;
    }
  }
  Send(inputtest::KeyDown(65));
  Step();
  for (const KeyCheckRow& r : kKeyChecks) {
    for (const char* name : {"keyboard_check", "keyboard_check_pressed"}) {
      EXPECT_EQ(Num(name, {r.key}), r.keyHeld) << name << " " << r.key;
    }
  }
  Send(inputtest::KeyUp(65));
  Step();
  for (const KeyCheckRow& r : kKeyChecks) {
    EXPECT_EQ(Num("keyboard_check_released", {r.key}), r.keyHeld) << r.key;
  }
  EXPECT_EQ(Num("keyboard_check_direct", {0}), 0);
}

// mouse_check_button and its forms with only the right button going down.
struct ButtonCheckRow {
  int button;
  double rightHeld;
};
const ButtonCheckRow kButtonChecks[] = {{-1, 1}, {0, 0}, {1, 0}, {2, 1}, {6, 0}, {-2, 0}};

TEST_F(InputBuiltinsTest, MouseChecksAnswerAnyNoneAndOneButton) {
  Send(MouseDown(2));
  Step();
  for (const ButtonCheckRow& r : kButtonChecks) {
    EXPECT_EQ(Num("mouse_check_button", {r.button}), r.rightHeld) << r.button;
    EXPECT_EQ(Num("mouse_check_button_pressed", {r.button}), r.rightHeld) << r.button;
    // Nothing was released: "none" is true, everything else false.
    EXPECT_EQ(Num("mouse_check_button_released", {r.button}), r.button == 0 ? 1 : 0) << r.button;
  }
  EXPECT_EQ(Num("mouse_wheel_up"), 0);
}

// A click whose press and release both arrive between two steps (a touchpad
// tap, a synthetic click) is seen by the next step as pressed and released.
TEST_F(InputBuiltinsTest, AQuickClickIsPressedAndReleasedForTheMouseAndTouchDeviceZero) {
  Send({MouseDown(1), MouseUp(1)});
  Step();
  EXPECT_EQ(Num("mouse_check_button_pressed", {1}), 1);
  EXPECT_EQ(Num("mouse_check_button_released", {1}), 1);
  EXPECT_EQ(Num("mouse_check_button", {1}), 0);
  EXPECT_EQ(Num("device_mouse_check_button_pressed", {0, 1}), 1);
  EXPECT_EQ(Num("device_mouse_check_button_released", {0, 1}), 1);
  Step();
  EXPECT_EQ(Num("mouse_check_button_pressed", {1}), 0);
  EXPECT_EQ(Num("mouse_check_button_released", {1}), 0);
  EXPECT_EQ(Num("device_mouse_check_button_pressed", {0, 1}), 0);
}

TEST_F(InputBuiltinsTest, MouseClearTakesButtonsOfTheMouseOnly) {
  // A screen pointer holds device 0's record, so the mouse's left button is device 1.
  Send({Pointer(WindowEventKind::TouchDown, 3, 0, 0), MouseDown(1), MouseDown(2), MouseDown(3)});
  Step();
  ASSERT_TRUE(IO_Button_Down(1, 1));
  Call("mouse_clear", {7});
  EXPECT_TRUE(IO_Button_Down(2, 0));
  Call("mouse_clear", {-1});
  for (int b = 1; b <= 5; ++b) {
    EXPECT_FALSE(IO_Button_Down(b, 0)) << b;
    EXPECT_FALSE(IO_Button_Pressed(b, 0)) << b;
  }
  EXPECT_TRUE(IO_Button_Down(1, 1));
  // The window side went too: the buttons do not come back at the next step.
  Step();
  EXPECT_FALSE(IO_Button_Down(2, 0));
}

TEST_F(InputBuiltinsTest, ClearsTakeInTheWaitingMessagesFirst) {
  Send(inputtest::KeyDown(65));
  Call("keyboard_clear", {65});
  Step();
  EXPECT_FALSE(IO_Key_Down(65));
  EXPECT_FALSE(IO_Key_Pressed(65));

  Send({MouseDown(3), inputtest::KeyDown(66), CharEvent('w')});
  Call("io_clear");
  Step();
  EXPECT_FALSE(IO_Button_Down(3, 0));
  EXPECT_FALSE(IO_Key_Down(66));
  EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputBuiltinsTest, KeyPressesAreSeenFromTheNextStep) {
  Call("keyboard_key_press", {65});
  EXPECT_EQ(Num("keyboard_check", {65}), 0);
  Step();
  EXPECT_EQ(Num("keyboard_check_pressed", {65}), 1);
  Call("keyboard_key_release", {65});
  Step();
  EXPECT_EQ(Num("keyboard_check_released", {65}), 1);

  EXPECT_EQ(Num("keyboard_get_numlock"), 0);
  Call("keyboard_set_numlock", {Value::Bool(true)});
  Step();
  EXPECT_EQ(Num("keyboard_get_numlock"), 1);
}

TEST_F(InputBuiltinsTest, TheKeyMapIsSetReadAndReset) {
  Call("keyboard_set_map", {37, 65});
  Call("keyboard_set_map", {300, 65});
  EXPECT_EQ(Num("keyboard_get_map", {37}), 65);
  EXPECT_EQ(Num("keyboard_get_map", {300}), 300);
  Send(inputtest::KeyDown(37));
  Step();
  EXPECT_EQ(Num("keyboard_check", {65}), 1);
  Call("keyboard_unset_map");
  EXPECT_EQ(Num("keyboard_get_map", {37}), 37);
}

TEST_F(InputBuiltinsTest, ThePlatformLessBuiltInsReturnUndefined) {
  const std::pair<const char*, std::vector<Value>> calls[] = {
      {"keyboard_virtual_show", {0, 0, 0, Value::Bool(true)}},
      {"keyboard_virtual_hide", {}},
      {"keyboard_virtual_status", {}},
      {"keyboard_virtual_height", {}},
      {"browser_input_capture", {Value::Bool(true)}},
      {"device_mouse_dbclick_enable", {Value::Bool(true)}},
      {"keyboard_unset_map", {}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(Call(name, args).Kind(), uint32_t(VALUE_UNDEFINED)) << name;
}

}  // namespace
}  // namespace inputtest
