#pragma once

#include "platform/Platform.h"

#include <QObject>
#include <QStringList>

#include <functional>

// Records what the window asks of the system instead of doing it.
class FakePlatform : public Platform
{
public:
    std::optional<QString> chooseFolder(QWidget *, const QString &prompt) override
    {
        prompts.append(prompt);
        // What happens while the dialog would be open.
        if (whileChoosing)
            whileChoosing();
        return nextFolder;
    }
    bool startPaintProgram(const QString &path) override
    {
        paintedPaths.append(path);
        return paintStarts;
    }
    bool startBrowser(const QString &path, QString *words, QObject *context,
                      const std::function<void(const QString &)> &failed) override
    {
        browsedPaths.append(path);
        if (words)
            *words = browserWords;
        // A browser that starts and fails afterwards, as the system tells it later.
        if (browserStarts && browserFailsLater && context && failed) {
            QMetaObject::invokeMethod(context, [failed, later = *browserFailsLater] { failed(later); },
                                      Qt::QueuedConnection);
        }
        return browserStarts;
    }
    void showMessage(QWidget *, const QString &text) override { messages.append(text); }
    QString currentFolder() override { return folder; }
    int screenHeight() override { return screen; }
    QStringList installedHelpFolders() override { return helpFolders; }

    std::optional<QString> nextFolder;
    std::function<void()> whileChoosing;
    bool paintStarts = true;
    bool browserStarts = true;
    // What the system says when the browser can't be started.
    QString browserWords;
    // When set, a started browser fails later with these words.
    std::optional<QString> browserFailsLater;
    QString folder = QStringLiteral("/start");
    int screen = 900;
    QStringList helpFolders;

    QStringList prompts;
    QStringList paintedPaths;
    QStringList browsedPaths;
    QStringList messages;
};

// Collects what reaches the error box, for the lifetime of the recorder.
#include "app/ErrorBox.h"
class ErrorRecorder
{
public:
    ErrorRecorder()
    {
        setErrorSink([this](const ErrorText &error) {
            boxes.append(error.text);
            details.append(error.details);
        });
    }
    ~ErrorRecorder() { setErrorSink({}); }
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    // Each box's text, and the details shown under it.
    QStringList boxes;
    QStringList details;
};
