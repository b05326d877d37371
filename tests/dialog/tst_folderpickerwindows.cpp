// The shell's own folder picker, driven as a user would: it is found by its
// title and its buttons are pressed from another thread while it is up.

#include "platform/FolderPicker.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <windows.h>

namespace {

const QString kPrompt = QStringLiteral("S\u00e9lectionnez un r\u00e9pertoire pour la recherche des images");

// True when a text field of `dialog` shows `text`.
bool showsText(HWND dialog, const std::wstring &text)
{
    struct Search
    {
        const std::wstring *text;
        bool found = false;
    } search{&text};
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            auto *search = reinterpret_cast<Search *>(data);
            wchar_t kind[16] = {};
            ::GetClassNameW(child, kind, 16);
            if (std::wstring(kind) != L"Edit")
                return TRUE;
            wchar_t shown[512] = {};
            ::GetWindowTextW(child, shown, 512);
            search->found = *search->text == shown;
            return !search->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Once the top-level window titled `title` shows `name` in a text field,
// presses `button` on it.
class Presser
{
public:
    Presser(const QString &title, const QString &name, int button)
        : m_thread([this, title, name, button] {
            const std::wstring wanted = title.toStdWString();
            const std::wstring shown = name.toStdWString();
            // Polled, for at most 30 s: the dialog lives on the test's thread.
            for (int tries = 0; tries < 1500 && !m_stop; ++tries) {
                HWND dialog = ::FindWindowW(nullptr, wanted.c_str());
                if (dialog)
                    m_titled = true;
                if (dialog && showsText(dialog, shown)) {
                    m_named = true;
                    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
                    return;
                }
                ::Sleep(20);
            }
            // Never as expected: closed, so the test goes on and fails.
            if (HWND dialog = ::FindWindowW(nullptr, wanted.c_str()))
                ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        })
    {}
    ~Presser()
    {
        m_stop = true;
        m_thread.join();
    }
    Presser(const Presser &) = delete;
    Presser &operator=(const Presser &) = delete;

    // A window had the title; it showed the name.
    bool titled() const { return m_titled; }
    bool named() const { return m_named; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_titled{false};
    std::atomic<bool> m_named{false};
    std::thread m_thread;
};

} // namespace

class FolderPickerWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void lastFolderIsPickedAgain_data()
    {
        QTest::addColumn<QString>("last");
        QTest::newRow("plain") << "photos";
        QTest::newRow("blanks and accents") << "mes photos d\u2019\u00e9t\u00e9";
    }

    // Opened on the parent with the last folder's name in the name field:
    // the default button picks that folder again.
    void lastFolderIsPickedAgain()
    {
        QFETCH(QString, last);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(last));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("autre")));
        const QString folder = QDir::toNativeSeparators(root.filePath(last));
        std::optional<QString> chosen;
        {
            const Presser presser(kPrompt, last, IDOK);
            chosen = FolderPicker::choose(nullptr, kPrompt, folder, {});
            QVERIFY2(presser.titled(), "no window titled with the prompt");
            QVERIFY2(presser.named(), "the last folder's name is not in the name field");
        }
        QCOMPARE(chosen, std::optional<QString>(folder));
    }

    void cancelChoosesNothing()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("photos")));
        std::optional<QString> chosen;
        {
            const Presser presser(kPrompt, QStringLiteral("photos"), IDCANCEL);
            chosen = FolderPicker::choose(nullptr, kPrompt,
                                          QDir::toNativeSeparators(root.filePath(QStringLiteral("photos"))), {});
            QVERIFY(presser.named());
        }
        QCOMPARE(chosen, std::nullopt);
    }
};

QTEST_MAIN(FolderPickerWindowsTest)

#include "tst_folderpickerwindows.moc"
