/*
 * Answers message boxes from a comma-separated script held in an environment variable, then checks
 * the button returned and the text written to stderr. The fixture sets the variable and asks for a
 * reload, and its teardown unsets it and reloads again, so no script carries over into the next
 * test. Stderr is captured around the calls and its content is compared in two of the three tests.
 */
#include "win32/user32/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace win32;

class MessageBoxAnswers : public testing::Test {
protected:
    void Script(const char* answers)
    {
        setenv("XSERVER_MESSAGEBOX_ANSWERS", answers, 1);
        MessageBoxReloadAnswers();
    }
    void TearDown() override
    {
        unsetenv("XSERVER_MESSAGEBOX_ANSWERS");
        MessageBoxReloadAnswers();
    }
};

TEST_F(MessageBoxAnswers, DefaultButtonWithoutScript)
{
    struct Case {
        UINT type;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
        {MB_RETRYCANCEL, IDRETRY},
        {0x0000000F, 0},  // not a button set
    };
    Script("");
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(MessageBox(nullptr, "text", "caption", c.type), c.answer);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(MessageBoxAnswers, ScriptAnswersWithTheNextFittingEntry)
{
    // An entry that is passed over stays for later boxes: the first box takes "ok" from the end,
    // the second "no", the third passes over "retry" to take "cancel", and the fourth gets the
    // "retry" left behind.
    Script("no,retry,cancel,bogus,ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "a", "c", MB_OK), IDOK);  // skips to "ok"
    EXPECT_EQ(MessageBox(nullptr, "a", "c", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "a", "c", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBox(nullptr, "a", "c", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(MessageBox(nullptr, "a", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);  // script used up
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("unknown answer \"bogus\""), std::string::npos) << output;
}

TEST_F(MessageBoxAnswers, WritesOneLinePerBox)
{
    Script("");
    testing::internal::CaptureStderr();
    MessageBox(nullptr, "This will exit the server.\nExit now?", "Warning", MB_YESNO | MB_DEFBUTTON2);
    MessageBox(nullptr, "Out of Memory", nullptr, MB_OK | MB_ICONERROR);
    MessageBox(nullptr, nullptr, "Empty", MB_OK);
    // The newline in the text comes out as a backslash and an n, which keeps a box to one line. A
    // null caption becomes "Error" and a null text is empty.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "message box \"Warning\": This will exit the server.\\nExit now? -> no\n"
              "message box \"Error\": Out of Memory -> ok\n"
              "message box \"Empty\":  -> ok\n");
}

}  // namespace
