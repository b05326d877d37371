#pragma once

#include "platform/Platform.h"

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
    bool startBrowser(const QString &path) override
    {
        browsedPaths.append(path);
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
