// Modal dialogs from the pack: the button that ends one gives its id, the window manager's
// close gives something other than 1 (the confirmation's "yes").
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <functional>
#include <optional>

#include "DmTest.h"
#include "util/Text.h"
#include "dm/DMHDialog.h"
#include "dm/DMMessageBox.h"

using namespace DM;

namespace {

using dmtest::DuringModal;

void ClickWidget(DMHDialog& dialog, const char16_t* name)
{
    // A real click of the pointer at the middle of the widget.
    RECT rc = dialog.FindChildByName(name)->GetWindowRect();
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    dialog.ClientToScreen(&pt);
    dmtest::Xdotool({"mousemove", std::to_string(pt.x), std::to_string(pt.y), "click", "1"});
}

TEST(DmDialog, DoModalReturnsTheIdOfTheClickedButton)
{
    struct Case {
        const char16_t* button;
        INT_PTR expected;
    };
    const Case cases[] = {{u"btn_ok", 1}, {u"btn_cancel", 2}, {u"btn_close", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.button));
        auto dialog = DMNew<DMHDialog>();
        DuringModal during{dialog.get(), [&](DMHDialog& d) { ClickWidget(d, c.button); }};
        during.Arm();
        EXPECT_EQ(dialog->DoModal(u"dui_popup", nullptr, true, RECT{}), c.expected);
        EXPECT_TRUE(during.done);
        EXPECT_FALSE(dialog->IsWindow());
    }
}

TEST(DmDialog, WindowManagerCloseIsNotAConfirmation)
{
    auto parent = DMNew<dmtest::RecordingWnd>();
    ASSERT_NE(parent->DM_CreateWindow(u"dui_gamewnd", 0, 0, 800, 500), nullptr);
    parent->ShowWindow(SW_SHOW);
    auto dialog = DMNew<DMHDialog>();
    DuringModal during{dialog.get(), [](DMHDialog& d) { dmtest::SendWindowManagerClose(d.GetGtkWindow()); }};
    during.Arm();
    INT_PTR result = dialog->DoModal(u"dui_popup", parent->GetSafeHwnd(), true, RECT{});
    EXPECT_TRUE(during.done);
    EXPECT_NE(result, 1);
    EXPECT_TRUE(parent->IsWindow());  // the parent lives on
    parent->DestroyWindow();
}

// ShowModal gives the caller its flow back at once; the answer comes from the main loop once
// the dialog's window is gone, one answer per dialog, and none for a dialog abandoned.
TEST(DmDialog, ShowModalAnswersFromTheMainLoop)
{
    auto parent = DMNew<dmtest::RecordingWnd>();
    ASSERT_NE(parent->DM_CreateWindow(u"dui_gamewnd", 0, 0, 800, 500), nullptr);
    parent->ShowWindow(SW_SHOW);
    struct Case {
        const char* name;
        std::function<void(DMHDialog&)> end;
        std::optional<INT_PTR> expected;
    };
    const Case cases[] = {
            {"its ok button", [](DMHDialog& d) { ClickWidget(d, u"btn_ok"); }, 1},
            {"the window manager's close", [](DMHDialog& d) { dmtest::SendWindowManagerClose(d.GetGtkWindow()); }, 2},
            {"its window taken down by someone else", [](DMHDialog& d) { d.DestroyWindow(); }, 2},
            {"abandoned by its caller", [](DMHDialog& d) { d.Abandon(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = DMNew<DMHDialog>();
        std::optional<INT_PTR> answer;
        int answers = 0;
        bool windowGoneFirst = false;
        ASSERT_TRUE(dialog->ShowModal(u"dui_popup", parent->GetSafeHwnd(), [&](INT_PTR result) {
            answer = result;
            ++answers;
            windowGoneFirst = !dialog->IsWindow();
        }));
        EXPECT_TRUE(dialog->IsWindow());
        EXPECT_EQ(answers, 0);  // nothing answered from inside the call
        EXPECT_FALSE(dialog->ShowModal(u"dui_popup", nullptr, [](INT_PTR) {}));  // open already
        EXPECT_EQ(dialog->DoModal(u"dui_popup"), -1);
        DuringModal during{dialog.get(), c.end};
        during.Arm();
        ASSERT_TRUE(dmtest::PumpUntil([&] { return during.done; }));
        if (c.expected) {
            ASSERT_TRUE(dmtest::PumpUntil([&] { return answers > 0; }));
            EXPECT_EQ(answer, c.expected);
            EXPECT_TRUE(windowGoneFirst);
        }
        dmtest::PumpUntil([] { return false; }, 200);  // no second answer, none when abandoned
        EXPECT_EQ(answers, c.expected ? 1 : 0);
        EXPECT_FALSE(dialog->IsWindow());
        EXPECT_TRUE(parent->IsWindow());
    }
    parent->DestroyWindow();
}

class InitDialogRecorder : public DMHDialog {
public:
    BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override
    {
        if (msg == WM_INITDIALOG) {
            ++initDialogs;
            EndDialog(77);  // ends before it is ever shown
            return 1;
        }
        return DMHDialog::ProcessWindowMessage(h, msg, w, l, r, id);
    }
    int initDialogs = 0;
};

TEST(DmDialog, InitDialogReachesTheDialogsMapAndAnUnknownLayoutFails)
{
    auto dialog = DMNew<InitDialogRecorder>();
    EXPECT_EQ(dialog->DoModal(u"dui_popup"), 77);
    EXPECT_EQ(dialog->initDialogs, 1);
    auto missing = DMNew<DMHDialog>();
    EXPECT_EQ(missing->DoModal(u"no_such_popup"), -1);
}

TEST(DmMessageBox, HookAnswersAndRecordsWithoutAHuman)
{
    std::vector<std::u16string> seen;
    SetMessageBoxHook([&](HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
        seen.push_back(caption + u"|" + text);
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(type, MB_OK);
        return IDOK;
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"资源加载失败", u"错误", MB_OK), IDOK);
    SetMessageBoxHook(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], u"错误|资源加载失败");
}

// A real box: its text can be selected (an address to copy into a browser, an error to report),
// and the button keeps the focus so that Enter still answers it.
TEST(DmMessageBox, TextCanBeSelectedAndTheButtonHasTheFocus)
{
    struct Seen {
        bool found = false;
        bool selectable = false;
        bool buttonFocused = false;
        std::string text;
    } seen;
    guint watcher = g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* seen = static_cast<Seen*>(data);
                GList* toplevels = gtk_window_list_toplevels();
                for (GList* item = toplevels; item; item = item->next) {
                    if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_mapped(GTK_WIDGET(item->data)))
                        continue;
                    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(item->data));
                    GList* parts = gtk_container_get_children(GTK_CONTAINER(area));
                    for (GList* part = parts; part; part = part->next) {
                        if (GTK_IS_LABEL(part->data) && gtk_widget_get_visible(GTK_WIDGET(part->data))) {
                            seen->text += gtk_label_get_text(GTK_LABEL(part->data));
                            seen->selectable = gtk_label_get_selectable(GTK_LABEL(part->data));
                        }
                    }
                    g_list_free(parts);
                    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
                    seen->buttonFocused = ok && gtk_window_get_focus(GTK_WINDOW(item->data)) == ok;
                    seen->found = true;
                    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
                    break;
                }
                g_list_free(toplevels);
                return seen->found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
            },
            &seen);
    EXPECT_EQ(MessageBoxW(nullptr, u"无法打开浏览器，请复制以下地址到浏览器中打开：\nhttps://example.com/a?b=c",
                          u"提示", MB_OK | MB_ICONWARNING),
              IDOK);
    if (!seen.found)
        g_source_remove(watcher);
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.selectable);
    EXPECT_TRUE(seen.buttonFocused);
    EXPECT_NE(seen.text.find("https://example.com/a?b=c"), std::string::npos) << seen.text;
}

// The mapped message box on the screen, or null.
GtkDialog* ShownMessageBox()
{
    GtkDialog* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item && !found; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            found = GTK_DIALOG(item->data);
    g_list_free(toplevels);
    return found;
}

// ShowMessageBox returns with the box on the screen; its one answer comes from the main loop
// (a button, or the owner's end, which takes the box with it).
TEST(DmMessageBox, ShowMessageBoxAnswersFromTheMainLoop)
{
    struct Case {
        const char* name;
        UINT type;
        bool ownerGoes;  // else the OK or Cancel button answers
        int response;
        int expected;
    };
    const Case cases[] = {
            {"ok", MB_OK, false, GTK_RESPONSE_OK, IDOK},
            {"cancel", MB_OKCANCEL, false, GTK_RESPONSE_CANCEL, IDCANCEL},
            {"its owner goes", MB_OKCANCEL, true, 0, IDCANCEL},
            // A retry is only ever the player's choice: closing the box, or its owner going,
            // answers 确定.
            {"retry", MB_OKRETRY, false, IDRETRY, IDRETRY},
            {"ok beside retry", MB_OKRETRY, false, GTK_RESPONSE_OK, IDOK},
            {"the box closed beside retry", MB_OKRETRY, false, GTK_RESPONSE_DELETE_EVENT, IDOK},
            {"the owner of a retry box goes", MB_OKRETRY, true, 0, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner = DMNew<dmtest::RecordingWnd>();
        ASSERT_NE(owner->DM_CreateWindow(u"dui_gamewnd", 0, 0, 800, 500), nullptr);
        owner->ShowWindow(SW_SHOW);
        int answers = 0, answer = 0;
        ASSERT_TRUE(
                ShowMessageBox(owner->GetSafeHwnd(), u"页面加载失败", u"错误", c.type | MB_ICONERROR, [&](int result) {
                    ++answers;
                    answer = result;
                }));
        EXPECT_EQ(answers, 0);
        ASSERT_TRUE(dmtest::PumpUntil([] { return ShownMessageBox() != nullptr; }));
        if (c.ownerGoes)
            owner->DestroyWindow();
        else
            gtk_dialog_response(ShownMessageBox(), c.response);
        ASSERT_TRUE(dmtest::PumpUntil([&] { return answers > 0; }));
        dmtest::PumpUntil([] { return false; }, 100);
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(ShownMessageBox(), nullptr);
        if (owner->IsWindow())
            owner->DestroyWindow();
    }
}

}  // namespace
