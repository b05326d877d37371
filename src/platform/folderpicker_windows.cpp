#include "FolderPicker.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

namespace FolderPicker {

namespace {

// The shell's file dialog class, as Microsoft documents it (CLSID_FileOpenDialog).
constexpr CLSID kFileOpenDialog
    = {0xdc1c5a9c, 0xe88a, 0x4dde, {0xa5, 0xa1, 0x60, 0xf8, 0x2a, 0x20, 0xae, 0xf7}};

// One reference to a COM object, released when it goes.
template<typename T>
class ComRef
{
public:
    ComRef() = default;
    ~ComRef()
    {
        if (m_object)
            m_object->Release();
    }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;

    T *operator->() const { return m_object; }
    T *get() const { return m_object; }
    T **out() { return &m_object; }
    void **outVoid() { return reinterpret_cast<void **>(&m_object); }

private:
    T *m_object = nullptr;
};

// COM on this thread for as long as the dialog is up; Qt has usually set it
// up already, and then this only counts one more user.
class ComApartment
{
public:
    ComApartment()
        : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {}
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    HRESULT m_result;
};

// The shell's item for an existing folder; false when there is none.
bool shellItem(const QString &path, ComRef<IShellItem> &item)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    return !path.isEmpty()
           && SUCCEEDED(::SHCreateItemFromParsingName(native.c_str(), nullptr,
                                                      __uuidof(IShellItem), item.outVoid()));
}

} // namespace

// The shell's own folder picker (IFileDialog with FOS_PICKFOLDERS): its path
// field, places and history are what Windows users know. It opens on the
// parent of the folder chosen last time, with that folder's name in the
// name field, so that Return or "Sélectionner un dossier" picks it again.
std::optional<QString> choose(QWidget *parent, const QString &prompt, const QString &lastFolder,
                              const OwnDialog &)
{
    const ComApartment apartment;
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(kFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IFileOpenDialog), dialog.outVoid())))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    const std::wstring title = prompt.toStdWString();
    dialog->SetTitle(title.c_str());

    // SetFolder, not SetDefaultFolder: the shell would otherwise prefer the
    // last folder it remembers itself. A folder gone since, or a root, which
    // has no parent to show it in, leaves the dialog on the home folder or
    // on the root itself.
    ComRef<IShellItem> last;
    ComRef<IShellItem> holder;
    ComRef<IShellItem> home;
    const QString name = QFileInfo(QDir::fromNativeSeparators(lastFolder)).fileName();
    if (shellItem(lastFolder, last)) {
        if (!name.isEmpty() && SUCCEEDED(last->GetParent(holder.out()))) {
            dialog->SetFolder(holder.get());
            const std::wstring shown = name.toStdWString();
            dialog->SetFileName(shown.c_str());
        } else {
            dialog->SetFolder(last.get());
        }
    } else if (shellItem(QDir::homePath(), home)) {
        dialog->SetFolder(home.get());
    }

    const HWND owner = parent ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    // Cancelled (HRESULT_FROM_WIN32(ERROR_CANCELLED)) or failed: nothing chosen.
    if (FAILED(dialog->Show(owner)))
        return std::nullopt;
    ComRef<IShellItem> result;
    if (FAILED(dialog->GetResult(result.out())))
        return std::nullopt;
    wchar_t *path = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path)
        return std::nullopt;
    QString chosen = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    // Backslashes, as the shell gives them, and none at the end but at a
    // drive's root.
    chosen = QDir::toNativeSeparators(chosen);
    if (chosen.size() > 3 && chosen.endsWith(u'\\'))
        chosen.chop(1);
    return chosen;
}

} // namespace FolderPicker
