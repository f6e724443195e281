// SPDX-License-Identifier: MIT
// Zarn Delay Demo: asks for the board's port, sets the board up, then runs the
// main window until it is closed.
#include <QApplication>
#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/qt/delay_demo.h"
#include "board/link_ports.h"
#include "control/control_channel.h"
#include "control/control_hub.h"
#include "control/exit_codes.h"
#include "control/headless_run.h"
#include "control/remote_client.h"
#include "event_loop/io_watch.h"
#include "midi/midi_link.h"
#include "midi/midi_port.h"
#include "serial/simple232.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.0.0"
#endif

namespace {

// --midi's word for "print what there is".
constexpr const char* kMidiList = "list";
using zarn::kExitNoDisplay;
using zarn::kExitUsage;

// The description --help opens with: what the program does and which device
// each port name stands for right now.
QString PortHelp() {
    QString text = QStringLiteral(
        "Two-line audio delay on the Zarn board over a serial link. At start it asks for the "
        "COM port the board is on; the line below the sliders tells which port is open, or "
        "why none is.\n\nPorts and their devices here:\n");
    for (int n = zarn::kFirstListedPort; n <= zarn::kLastListedPort; ++n) {
        const std::string device = zarn::LinkPortDevice(static_cast<std::uint8_t>(n));
        text += QStringLiteral("  COM%1  %2\n")
                    .arg(n)
                    .arg(device.empty() ? QStringLiteral("-") : QString::fromStdString(device));
    }
    text += QStringLiteral(
        "\nWith ZARN_PORT_DIR set to a folder, COMn is $ZARN_PORT_DIR/com<n> instead "
        "(usually a symbolic link to a device). --port DEVICE makes DEVICE COM1, the only "
        "port, for one run.\n\n"
        "Scripting and remote control (no display needed):\n"
        "  --remote [--json] COMMAND...  send one command to the running program\n"
        "  --remote [--json] -           send the commands on stdin, one per line\n"
        "  --headless --port DEVICE [--script FILE|-]\n"
        "                                run with no window: open DEVICE as COM1, set the board\n"
        "                                up, run the script (or serve the control channel until\n"
        "                                SIGINT or SIGTERM), wait for the line to drain, end\n"
        "Commands: set delay1|delay2 MS (0-1000), set wet PERCENT (0-100), mute on|off,\n"
        "sweep on|off, reset, get [NAME], status, wait MS, drain, observe|unobserve NAME|all.\n"
        "The running program serves them on $XDG_RUNTIME_DIR/zarn-delay-demo/control.sock.\n\n"
        "MIDI controller (the ALSA sequencer client \"Zarn Delay Demo\", ports in and out):\n"
        "  channel 1: CC 16/48 Delay 1, CC 17/49 Delay 2 (14-bit pairs), CC 18 Wet, CC 20 Mute,\n"
        "  CC 21 Move It !, CC 22 Reset. Right-click a control (or Menu, Shift+F10) for\n"
        "  \"Learn MIDI control\"; Ctrl+L learns on the focused control, Escape cancels.\n"
        "  The bindings and pickup are kept in $XDG_CONFIG_HOME/zarn-delay-demo/settings.json\n"
        "  (~/.config/zarn-delay-demo/settings.json when XDG_CONFIG_HOME is unset).\n\n"
        "Exit status: 0 done (the window closed, the commands or the script ran, and after "
        "--help, --version, --midi list), 1 a command was refused or failed (--headless: "
        "FILE:LINE: why on stderr) or --midi list found no MIDI, 2 a command line that cannot be "
        "used or a script that cannot be read, 3 "
        "no window can be opened (no display: DISPLAY and WAYLAND_DISPLAY unset, or a display "
        "that cannot be reached), 4 the port did not open (--headless), 5 the board is not "
        "responding (the line took nothing for 3 s), 6 no running program (--remote).");
    return text;
}

// The options Qt takes out of the command line itself once QApplication
// exists. Known here so that the whole line is checked before any GUI object
// is made: without a display, QApplication cannot even start.
struct ToolkitOption {
    const char* name;
    const char* value;  // nullptr for a flag
    const char* what;
};

constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", "NAME[:OPTIONS]", "window system plugin: xcb, wayland, offscreen, ..."},
    {"platformpluginpath", "PATH", "where to look for window system plugins"},
    {"platformtheme", "THEME", "platform theme"},
    {"plugin", "PLUGIN", "extra input plugin"},
    {"display", "DISPLAY", "X server to use"},
    {"qwindowgeometry", "GEOMETRY", "geometry of the first window"},
    {"geometry", "GEOMETRY", "the same, on X11"},
    {"qwindowtitle", "TITLE", "title of the first window"},
    {"title", "TITLE", "the same, on X11"},
    {"qwindowicon", "ICON", "icon of the windows"},
    {"icon", "ICON", "the same, on X11"},
    {"name", "NAME", "X11 resource name"},
    {"visual", "ID", "X11 visual"},
    {"session", "SESSION", "session to restore"},
    {"style", "STYLE", "widget style"},
    {"stylesheet", "FILE", "style sheet"},
    {"reverse", nullptr, "right-to-left layout"},
    {"widgetcount", nullptr, "count the widgets at exit"},
    {"nograb", nullptr, "never grab the mouse or keyboard"},
    {"dograb", nullptr, "grab even when debugging"},
    {"testability", nullptr, "load the testability plugin"},
    {"qmljsdebugger", "OPTIONS", "QML debugging"},
};

QString ToolkitHelp() {
    QString text = QStringLiteral("\nQt's own options, with one dash or two:\n");
    for (const ToolkitOption& o : kToolkitOptions) {
        const QString usage = QStringLiteral("  -%1%2").arg(
            QLatin1String(o.name),
            o.value != nullptr ? QStringLiteral(" ") + QLatin1String(o.value) : QString());
        text += usage.leftJustified(30) + QLatin1String(o.what) + QLatin1Char('\n');
    }
    return text;
}

// One line on stderr for a command line that cannot be used.
int Refuse(const QString& why) {
    std::fprintf(stderr, "zarn-delay-demo: %s (see --help)\n", qPrintable(why));
    return kExitUsage;
}

// QCommandLineParser's "Unknown option 'x'." as the end of our own line.
QString ParserError(QString text) {
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return text;
}

// A path is bytes, not always UTF-8: an argument's bytes that are no UTF-8
// character travel through the parser as lone low surrogates (U+DC80 + the
// byte), and ArgumentBytes gives them back as they were.
constexpr char16_t kEscapedByte = 0xDC00;

QString ArgumentText(const char* arg) {
    QString text;
    const QByteArray bytes(arg);
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const QByteArray one = bytes.mid(i, length);
        const QString decoded = QString::fromUtf8(one);
        // Whatever does not come back the same (a stray byte, an overlong or
        // a cut sequence) is kept byte by byte.
        if (one.size() == length && decoded.toUtf8() == one) {
            text += decoded;
            i += length;
        } else {
            text += QChar(static_cast<char16_t>(kEscapedByte + lead));
            ++i;
        }
    }
    return text;
}

std::string ArgumentBytes(const QString& text) {
    std::string bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += QString(text.mid(i, 2)).toStdString();
            ++i;
        } else if (c.unicode() >= kEscapedByte + 0x80 && c.unicode() <= kEscapedByte + 0xFF) {
            bytes += static_cast<char>(c.unicode() - kEscapedByte);
        } else {
            bytes += QString(c).toStdString();
        }
    }
    return bytes;
}

// --port DEVICE: DEVICE becomes COM1 and the only port. False, with a line on
// stderr, when there is no such device or the option is given twice.
bool UsePortOption(const QCommandLineParser& parser, const QCommandLineOption& port) {
    if (!parser.isSet(port)) {
        return true;
    }
    const QStringList devices = parser.values(port);
    if (devices.size() > 1) {
        // The second would silently win over the first.
        Refuse(QStringLiteral("--port given twice"));
        return false;
    }
    const std::string device = ArgumentBytes(devices.constFirst());
    std::error_code error;
    if (device.empty() || !std::filesystem::exists(device, error)) {
        std::fprintf(stderr, "zarn-delay-demo: --port: no such device: %s\n",
                     qPrintable(devices.constFirst()));
        return false;
    }
    zarn::SetLinkPortOverride(device);
    return true;
}

// What the command line says about the window system: -platform's value and
// whether -display names an X server; and whether to run with no window.
struct WindowSystemArguments {
    QString platform;
    bool display = false;
    bool headless = false;
    std::optional<std::string> script;  // --script FILE, "-" for stdin
    std::optional<std::string> midi;    // --midi ENDPOINT
    bool listMidi = false;              // --midi list
};

// Answers and checks the whole command line; -1 to go on and start the
// window (or the headless run), else the exit code.
int Arguments(int argc, char** argv, WindowSystemArguments& windowSystem) {
    QCommandLineParser parser;
    // Qt's options come with one dash ("-platform offscreen"), never bundled.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(PortHelp());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Use DEVICE (e.g. /dev/ttyUSB4 or a /dev/serial/by-id/ path) as COM1, "
                       "the only port, for this run."),
        QStringLiteral("DEVICE"));
    parser.addOption(port);
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Run with no window and no display on the --port DEVICE: set the board "
                       "up, serve the control channel, run the --script, drain, end."));
    parser.addOption(headless);
    const QCommandLineOption script(
        QStringLiteral("script"),
        QStringLiteral("With --headless: run the commands of FILE (- for stdin), one per line, "
                       "# for a comment; without it the run lasts until SIGINT or SIGTERM."),
        QStringLiteral("FILE"));
    parser.addOption(script);
    const QCommandLineOption remote(
        QStringLiteral("remote"),
        QStringLiteral("Send the command given after it (or - : the commands on stdin) to the "
                       "running program and print the answers; --json prints them as JSON "
                       "lines. Must come first."));
    parser.addOption(remote);
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("With --remote: the answers as JSON lines."));
    parser.addOption(json);
    const QCommandLineOption midi(
        QStringLiteral("midi"),
        QStringLiteral("Connect the MIDI controller ENDPOINT (a sequencer address such as 24:0 "
                       "or a client name, as aconnect takes them) both ways at start. --midi "
                       "list prints the MIDI endpoints there are and exits."),
        QStringLiteral("ENDPOINT"));
    parser.addOption(midi);
    for (const ToolkitOption& o : kToolkitOptions) {
        QCommandLineOption option(QLatin1String(o.name));
        if (o.value != nullptr) {
            option.setValueName(QLatin1String(o.value));
        }
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << ArgumentText(argv[i]);
    }
    const bool parsed = parser.parse(arguments);
    // Help first, as a user who asks for it wants it even on a line with a mistake.
    const bool helpAll = parser.isSet(QStringLiteral("help-all"));
    if (parser.isSet(help) || helpAll) {
        // Without an application object the text cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QCoreApplication::applicationName());
        if (helpAll) {
            text += ToolkitHelp();
        }
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (!parsed) {
        return Refuse(ParserError(parser.errorText()));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return Refuse(QStringLiteral("unexpected argument '%1'")
                          .arg(parser.positionalArguments().constFirst()));
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (parser.isSet(remote) || parser.isSet(json)) {
        // A --remote that comes first never gets here (main takes it before).
        return Refuse(parser.isSet(remote) ? QStringLiteral("--remote must come first")
                                           : QStringLiteral("--json goes with --remote"));
    }
    if (parser.isSet(midi)) {
        const QStringList endpoints = parser.values(midi);
        if (endpoints.size() > 1) {
            return Refuse(QStringLiteral("--midi given twice"));
        }
        if (endpoints.constFirst().isEmpty()) {
            return Refuse(QStringLiteral("--midi needs an endpoint, or list"));
        }
        if (endpoints.constFirst() == QLatin1String(kMidiList)) {
            windowSystem.listMidi = true;
            return -1;
        }
        if (parser.isSet(headless)) {
            return Refuse(QStringLiteral("--midi goes with the window, not --headless"));
        }
        windowSystem.midi = ArgumentBytes(endpoints.constFirst());
    }
    windowSystem.platform = parser.value(QStringLiteral("platform"));
    windowSystem.display = !parser.value(QStringLiteral("display")).isEmpty();
    windowSystem.headless = parser.isSet(headless);
    if (parser.isSet(script)) {
        if (!windowSystem.headless) {
            return Refuse(QStringLiteral("--script goes with --headless"));
        }
        if (parser.values(script).size() > 1) {
            return Refuse(QStringLiteral("--script given twice"));
        }
        windowSystem.script = ArgumentBytes(parser.value(script));
    }
    if (windowSystem.headless && !parser.isSet(port)) {
        return Refuse(QStringLiteral("--headless needs --port DEVICE"));
    }
    return UsePortOption(parser, port) ? -1 : kExitUsage;
}

bool EnvironmentSet(const char* name) {
    return !qEnvironmentVariableIsEmpty(name);
}

// Whether a Wayland compositor may be there: WAYLAND_DISPLAY, or the socket
// the client library falls back to.
bool WaylandReachable() {
    if (EnvironmentSet("WAYLAND_DISPLAY")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/wayland-0"));
}

// Before QApplication, which aborts without a display: why no window can
// open when every window system Qt would try needs a display and has none;
// empty otherwise. Plugins that need no display (offscreen, minimal, vnc,
// eglfs, linuxfb, ...) always pass.
QString MissingDisplay(const WindowSystemArguments& args) {
    const bool x11 = args.display || EnvironmentSet("DISPLAY");
    const QString chosen =
        args.platform.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : args.platform;
    if (chosen.isEmpty()) {
        return x11 || WaylandReachable() ? QString()
                                         : QStringLiteral("DISPLAY and WAYLAND_DISPLAY are unset");
    }
    // "wayland;xcb": the first that starts; "xcb:OPTIONS": the name before the colon.
    for (const QString& entry : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        const bool usable = name == QLatin1String("xcb")                ? x11
                            : name.startsWith(QLatin1String("wayland")) ? WaylandReachable()
                                                                        : true;
        if (usable) {
            return {};
        }
    }
    return QStringLiteral(
               "the window system '%1' finds none (DISPLAY and WAYLAND_DISPLAY are unset)")
        .arg(chosen);
}

// While QApplication starts: Qt's lines about its window system are kept
// back, and a fatal one (no display could be reached, no plugin) becomes one
// line of ours and kExitNoDisplay instead of an abort.
QByteArray gStartReason;
std::vector<std::pair<QtMsgType, QString>> gStartMessages;

void StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const bool windowSystem =
        context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (type == QtFatalMsg) {
        QString reason = gStartReason.isEmpty() ? text.section(QLatin1Char('\n'), 0, 0)
                                                : QString::fromLocal8Bit(gStartReason);
        if (!reason.isEmpty()) {
            reason[0] = reason[0].toLower();
        }
        std::fprintf(stderr, "zarn-delay-demo: cannot open a window: %s\n", qPrintable(reason));
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);
    }
    if (windowSystem && gStartReason.isEmpty()) {
        gStartReason = text.section(QLatin1Char('\n'), 0, 0).toLocal8Bit();
    }
    gStartMessages.emplace_back(type, text);
}

// A --remote line runs the client; -1 when the line is no --remote one.
int Remote(int argc, char** argv) {
    std::string refusal;
    const std::optional<zarn::TRemoteOptions> options =
        zarn::RemoteArguments(std::vector<std::string>(argv + 1, argv + argc), refusal);
    if (!options) {
        return -1;
    }
    if (!refusal.empty()) {
        return Refuse(QString::fromStdString(refusal));
    }
    std::string why;
    const std::unique_ptr<zarn::TChannelStream> stream = zarn::TChannelStream::Connect(why);
    return zarn::RunRemote(*options, stream.get(), why, std::cin, std::cout, std::cerr);
}

// SIGINT and SIGTERM reach the headless run through a pipe the event loop
// watches: a handler may do no more than write a byte.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int /*signal*/) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

int Headless(int argc, char** argv, const WindowSystemArguments& args) {
    std::optional<std::string> script;
    std::string name;
    if (args.script) {
        name = zarn::ScriptName(*args.script);
        std::string text;
        if (!zarn::ReadScript(*args.script, *args.script, std::cin, text)) {
            const int err = errno;
            std::fprintf(stderr, "zarn-delay-demo: cannot read the script %s: %s\n", name.c_str(),
                         std::strerror(err));
            return kExitUsage;
        }
        script = std::move(text);
    }
    QCoreApplication app(argc, argv);
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("zarn-delay-demo: pipe");
        return kExitUsage;
    }
    zarn::THeadlessRun run(
        std::move(script), name, [](int code) { QCoreApplication::exit(code); }, std::cout,
        std::cerr);
    const zarn::TIoWatch stopWatch(gSignalPipe[0], zarn::TIoWatch::TReady::Read, [&run] {
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof(bytes)) > 0) {
        }
        run.Stop();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Once the loop runs, so that a run that ends at once (the port did not
    // open) can end the loop.
    QTimer::singleShot(0, &app, [&run] { run.Start(); });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("zarn-delay-demo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZARN_VERSION));
    // The desktop entry's id, so that a desktop matches the window to it.
    QApplication::setDesktopFileName(QStringLiteral("org.zarndelaydemo.ZarnDelayDemo"));
    // The client needs no display and no application object.
    if (const int remote = Remote(argc, argv); remote >= 0) {
        return remote;
    }
    WindowSystemArguments windowSystem;
    const int early = Arguments(argc, argv, windowSystem);
    if (early >= 0) {
        return early;
    }
    if (windowSystem.listMidi) {
        // The port's watches want an event loop's thread; no display needed.
        const QCoreApplication app(argc, argv);
        return zarn::ListMidi(*zarn::MakeMidiPort(), std::cout, std::cerr);
    }
    if (windowSystem.headless) {
        return Headless(argc, argv, windowSystem);
    }
    const QString missing = MissingDisplay(windowSystem);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "zarn-delay-demo: no display: %s (see --help)\n", qPrintable(missing));
        return kExitNoDisplay;
    }
    const QtMessageHandler before = qInstallMessageHandler(StartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(before);
    // Started after all: what Qt said on the way goes out as it would have.
    for (const auto& [type, text] : gStartMessages) {
        qt_message_output(type, QMessageLogContext(), text);
    }
    gStartMessages.clear();

    zarn::TfrmMain frmMain;
    frmMain.SetMidiEndpoint(windowSystem.midi);
    frmMain.FormCreate();  // runs the port dialog before the window shows, then MIDI
    // After the start-up: the channel's commands find the board set up.
    zarn::TControlHub hub(*frmMain.FController);
    zarn::TControlChannel channel(hub);
    if (!channel.Listen()) {
        std::fprintf(stderr, "zarn-delay-demo: control channel off: %s\n", channel.Why().c_str());
    }
    frmMain.show();
    return app.exec();
}
