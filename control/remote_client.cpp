// SPDX-License-Identifier: MIT
#include "control/remote_client.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string_view>

#include "control/command_language.h"
#include "control/control_channel.h"
#include "control/control_hub.h"
#include "control/exit_codes.h"
#include "control/reply_text.h"

namespace zarn {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kProgram = "zarn-delay-demo: ";

// The stream, FBuffer and the event state last across commands, because events can arrive between
// a request and its reply. The options and the stream are held by reference and must outlive the
// run.
class TRemoteRun {
  public:
    TRemoteRun(const TRemoteOptions& options, TChannelStream& stream, std::ostream& out,
               std::ostream& err)
        : FOptions(options), FStream(stream), FOut(out), FErr(err) {}

    // One command; returns kExitDone or the status that ends the run.
    int Run(const std::vector<std::string>& words) {
        const std::int64_t id = ++FLastId;
        json request = {{"command", words}, {"request_id", id}};
        // dump with indent -1 keeps the request on one line and escapes any newline inside a word,
        // so the added one alone ends it. The replace handler matters for words that are not valid
        // UTF-8: the default one would throw.
        if (!FStream.WriteAll(request.dump(-1, ' ', false, json::error_handler_t::replace) +
                              "\n")) {
            return Broken();
        }
        for (;;) {
            std::optional<json> line = NextLine();
            if (!line) {
                return Broken();
            }
            if (line->contains("event")) {
                Event(*line);
                continue;
            }
            // A line without a request_id yields null here, which equals no id, so it is skipped
            // too.
            if (line->value("request_id", json()) != json(id)) {
                continue;  // not ours: an earlier reply the client gave up on
            }
            return Reply(words, *line);
        }
    }

    // After an observe: events until the program ends the stream.
    int Observe() {
        while (std::optional<json> line = NextLine()) {
            if (line->contains("event")) {
                Event(*line);
            }
        }
        // A stream that simply ends after an observe is a normal finish; only a dropped event seen
        // before the end makes it a failure.
        return FDropped ? Broken() : kExitDone;
    }

    bool Observing() const { return FObserving; }

  private:
    int Reply(const std::vector<std::string>& words, const json& reply) {
        // A reply with no error field reads as an empty string and so counts as failed: success
        // has to be stated.
        const std::string error = reply.value("error", "");
        // Printed before the outcome is looked at, so with --json a failed reply also goes to the
        // output, and nothing is added on FErr.
        if (FOptions.json) {
            FOut << FLastText << '\n' << std::flush;
        }
        if (error != "success") {
            if (!FOptions.json) {
                FErr << kProgram << error << '\n';
            }
            return NotResponding(error) ? kExitNotResponding : kExitCommandFailed;
        }
        // There is a first word to take: RunRemote turns away empty options, and Commands leaves
        // out lines without words.
        const std::string& verb = words.front();
        if (verb == "observe") {
            FObserving = true;
        }
        if (FOptions.json || !reply.contains("data")) {
            return kExitDone;
        }
        FOut << DataText(words, reply["data"]) << std::flush;
        return kExitDone;
    }

    void Event(const json& event) {
        const bool dropped = event.value("event", "") == "dropped";
        if (dropped) {
            // Set even when the reason is missing or empty, since Observe and Broken test whether
            // there is a value, not what it says.
            FDropped = event.value("reason", "");  // the stream ends next
        }
        // Before a successful observe, events are swallowed; the exception is a drop under --json,
        // which is passed on as it came.
        if (!FObserving && !(dropped && FOptions.json)) {
            return;
        }
        if (FOptions.json) {
            FOut << FLastText << '\n' << std::flush;
            return;
        }
        if (dropped) {
            return;  // said once the stream has ended
        }
        const std::string name = event.value("name", "");
        FOut << name << ' ' << ValueText(name, event.value("value", json())) << " ("
             << event.value("source", "") << ")\n"
             << std::flush;
    }

    int Broken() {
        if (FDropped) {
            FErr << kProgram << "the program dropped the connection: " << *FDropped << '\n';
            return kExitCommandFailed;
        }
        FErr << kProgram << "the program ended the connection\n";
        return kExitNoProgram;
    }

    // The next line from the program that is JSON; none at the end of the
    // stream. `FLastText` keeps it as it came, for --json.
    std::optional<json> NextLine() {
        for (;;) {
            // Lines already buffered are used up before reading again, as one read may bring
            // several. With one full line and half of the next in FBuffer, the first is returned
            // and the half waits for its newline.
            const std::size_t nl = FBuffer.find('\n');
            if (nl != std::string::npos) {
                FLastText = FBuffer.substr(0, nl);
                FBuffer.erase(0, nl + 1);
                // With exceptions off, bad JSON gives a discarded value, which is not an object;
                // arrays and bare numbers are passed over the same way. Callers can therefore look
                // up fields at once.
                json line = json::parse(FLastText, nullptr, false);
                if (line.is_object()) {
                    return line;
                }
                continue;
            }
            if (!FStream.ReadSome(FBuffer)) {
                return std::nullopt;
            }
        }
    }

    const TRemoteOptions& FOptions;
    TChannelStream& FStream;
    std::ostream& FOut;
    std::ostream& FErr;
    std::string FBuffer;
    std::string FLastText;
    std::int64_t FLastId = 0;
    bool FObserving = false;
    std::optional<std::string> FDropped;
};

// The commands to run: the words given, or one per line of `in`.
std::vector<std::vector<std::string>> Commands(const TRemoteOptions& options, std::istream& in) {
    if (options.words.size() != 1 || options.words.front() != "-") {
        return {options.words};
    }
    // The input is read to its end before the first command is sent, so nothing runs while it is
    // still open.
    std::vector<std::vector<std::string>> commands;
    std::string line;
    while (std::getline(in, line)) {
        // getline strips only the newline; this takes off the rest of a CRLF ending.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<std::string> words;
        for (const TCommandWord& w : SplitWords(line)) {
            words.push_back(w.text);
        }
        if (!words.empty() && words.front().front() != '#') {
            commands.push_back(std::move(words));
        }
    }
    return commands;
}

}  // namespace

// None means this is not a remote call at all. A badly formed one still returns options, with the
// fault told in `refusal`, so the caller has to check both.
std::optional<TRemoteOptions> RemoteArguments(const std::vector<std::string>& args,
                                              std::string& refusal) {
    refusal.clear();
    TRemoteOptions options;
    std::size_t i = 0;
    for (; i < args.size() && args[i] == "--json"; ++i) {
        options.json = true;
    }
    if (i >= args.size() || args[i] != "--remote") {
        return std::nullopt;
    }
    // --json counts on either side of --remote, but only up to the first command word: in
    // "--remote --json get --json" the last one stays part of the command.
    for (++i; i < args.size() && args[i] == "--json"; ++i) {
        options.json = true;
    }
    options.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (options.words.empty()) {
        refusal = "--remote needs a command, or - for commands on stdin";
    } else if (options.words.size() > 1 && options.words.front() == "-") {
        refusal = "--remote -: the commands come on stdin, not after it";
    }
    return options;
}

int RunRemote(const TRemoteOptions& options, TChannelStream* stream, const std::string& why,
              std::istream& in, std::ostream& out, std::ostream& err) {
    if (options.words.empty()) {
        err << kProgram << "--remote needs a command, or - to read them from stdin\n";
        return kExitUsage;
    }
    if (!stream) {
        err << kProgram << why << '\n';
        return kExitNoProgram;
    }
    TRemoteRun run(options, *stream, out, err);
    // The first command that fails ends the run with its status: later ones are not sent, and an
    // earlier observe is not followed up.
    for (const std::vector<std::string>& words : Commands(options, in)) {
        if (const int status = run.Run(words); status != kExitDone) {
            return status;
        }
    }
    return run.Observing() ? run.Observe() : kExitDone;
}

}  // namespace zarn
