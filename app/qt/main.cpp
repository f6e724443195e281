// Zarn Delay Demo: asks for the board's port, sets the board up, then runs the
// main window until it is closed.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "delay_demo.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("zarn-delay-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZARN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Two-line audio delay on the Zarn board over a serial link. At start "
                       "it asks for the COM port the board is on."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // --help and --version answer before the GUI starts, so they work without a
    // display. Errors wait for process() below, after Qt has taken its own
    // options (-platform, -style, ...).
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    parser.parse(arguments);
    if (parser.isSet(help)) {
        // Without an application object the text cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QCoreApplication::applicationName());
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }

    QApplication app(argc, argv);
    parser.process(app);  // the program has no options of its own: anything else is an error

    zarn::TfrmMain frmMain;
    frmMain.FormCreate();  // runs the port dialog before the window shows
    frmMain.show();
    return app.exec();
}
