// Zarn Delay Demo: asks for the board's port, sets the board up, then runs the
// main window until it is closed.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>

#include "delay_demo.h"
#include "simple232.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.0.0"
#endif

namespace {

constexpr int kHelpPorts = 9;

// The description --help opens with: what the program does and which device
// each port name stands for right now.
QString PortHelp() {
    QString text = QStringLiteral(
        "Two-line audio delay on the Zarn board over a serial link. At start it asks for the "
        "COM port the board is on; the line below the sliders tells which port is open, or "
        "why none is.\n\nPorts and their devices here:\n");
    for (int n = 1; n <= kHelpPorts; ++n) {
        const std::string device = zarn::ComPortDevice(static_cast<std::uint8_t>(n));
        text += QStringLiteral("  COM%1  %2\n")
                    .arg(n)
                    .arg(device.empty() ? QStringLiteral("-") : QString::fromStdString(device));
    }
    text += QStringLiteral(
        "\nWith ZARN_PORT_DIR set to a folder, COMn is $ZARN_PORT_DIR/com<n> instead "
        "(usually a symbolic link to a device). --port DEVICE makes DEVICE COM1, the only "
        "port, for one run.");
    return text;
}

// --port DEVICE: DEVICE becomes COM1 and the only port. False, with a line on
// stderr, when there is no such device.
bool UsePortOption(const QCommandLineParser& parser, const QCommandLineOption& port) {
    if (!parser.isSet(port)) {
        return true;
    }
    const QString device = parser.value(port);
    if (device.isEmpty() || !QFileInfo::exists(device)) {
        std::fprintf(stderr, "zarn-delay-demo: --port: no such device: %s\n", qPrintable(device));
        return false;
    }
    zarn::SetComPortOverride(device.toStdString());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("zarn-delay-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZARN_VERSION));
    // The desktop entry's id, so that a desktop matches the window to it.
    QApplication::setDesktopFileName(QStringLiteral("org.zarndelaydemo.ZarnDelayDemo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(PortHelp());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Use DEVICE (e.g. /dev/ttyUSB4 or a /dev/serial/by-id/ path) as COM1, "
                       "the only port, for this run."),
        QStringLiteral("DEVICE"));
    parser.addOption(port);

    // --help and --version answer before the GUI starts, so they work without a
    // display. Errors wait for process() below, after Qt has taken its own
    // options (-platform, -style, ...).
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const bool parsed = parser.parse(arguments);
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

    // Checked before the GUI starts where the arguments allow, so a wrong
    // device is told without a display; again once Qt has taken its own options.
    if (parsed && !UsePortOption(parser, port)) {
        return 2;
    }
    QApplication app(argc, argv);
    parser.process(app);  // anything it does not know is an error
    if (!UsePortOption(parser, port)) {
        return 2;
    }

    zarn::TfrmMain frmMain;
    frmMain.FormCreate();  // runs the port dialog before the window shows
    frmMain.show();
    return app.exec();
}
