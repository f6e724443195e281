// SPDX-License-Identifier: MIT
// MIDI on WinMM. winmm is no KnownDLL: it is loaded at run time from
// System32 only (a winmm.dll beside the .exe never runs), so the import
// table keeps to KnownDLLs. An input's callback only queues the message for
// the GUI thread's loop (midi_inbox_win.h).
#include <windows.h>
// After windows.h:
#include <mmsystem.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "midi/midi_inbox_win.h"
#include "midi/midi_message.h"
#include "midi/midi_port.h"
#include "midi/winmm_devices.h"
#include "winapi/system_library_win.h"
#include "winapi/utf8_win.h"

namespace zarn {
namespace {

// winmm's MIDI functions, looked up once; the types are the header's own.
struct TWinMm {
    // Must stay the first member: members are initialised in the order they are declared, and the
    // lookups below call it.
    win::TSystemLibrary library{L"winmm.dll"};
    decltype(&midiInGetNumDevs) inGetNumDevs =
        library.Function<decltype(inGetNumDevs)>("midiInGetNumDevs");
    decltype(&midiInGetDevCapsW) inGetDevCaps =
        library.Function<decltype(inGetDevCaps)>("midiInGetDevCapsW");
    decltype(&midiInOpen) inOpen = library.Function<decltype(inOpen)>("midiInOpen");
    decltype(&midiInStart) inStart = library.Function<decltype(inStart)>("midiInStart");
    decltype(&midiInStop) inStop = library.Function<decltype(inStop)>("midiInStop");
    decltype(&midiInReset) inReset = library.Function<decltype(inReset)>("midiInReset");
    decltype(&midiInClose) inClose = library.Function<decltype(inClose)>("midiInClose");
    decltype(&midiOutGetNumDevs) outGetNumDevs =
        library.Function<decltype(outGetNumDevs)>("midiOutGetNumDevs");
    decltype(&midiOutGetDevCapsW) outGetDevCaps =
        library.Function<decltype(outGetDevCaps)>("midiOutGetDevCapsW");
    decltype(&midiOutOpen) outOpen = library.Function<decltype(outOpen)>("midiOutOpen");
    decltype(&midiOutShortMsg) outShortMsg =
        library.Function<decltype(outShortMsg)>("midiOutShortMsg");
    decltype(&midiOutReset) outReset = library.Function<decltype(outReset)>("midiOutReset");
    decltype(&midiOutClose) outClose = library.Function<decltype(outClose)>("midiOutClose");

    // One missing function fails the whole set, so once this is true the port calls the pointers
    // without testing them one by one.
    bool Complete() const {
        return inGetNumDevs && inGetDevCaps && inOpen && inStart && inStop && inReset && inClose &&
               outGetNumDevs && outGetDevCaps && outOpen && outShortMsg && outReset && outClose;
    }
};

// Stopped, reset and closed, in that order; no callback comes once closed.
struct TInputCloser {
    // Not owned: the table must outlive the handle, since closing goes through its pointers.
    const TWinMm* mm;
    void operator()(HMIDIIN input) const {
        mm->inStop(input);
        mm->inReset(input);
        mm->inClose(input);
    }
};
using UniqueInput = std::unique_ptr<std::remove_pointer_t<HMIDIIN>, TInputCloser>;

struct TOutputCloser {
    const TWinMm* mm;
    void operator()(HMIDIOUT output) const {
        // Silences notes still sounding before the handle goes.
        mm->outReset(output);
        mm->outClose(output);
    }
};
using UniqueOutput = std::unique_ptr<std::remove_pointer_t<HMIDIOUT>, TOutputCloser>;

class TWinMidiPort final : public TMidiPort {
  public:
    TWinMidiPort()
        : FInbox([this](const std::string& bytes) {
              // Tested on delivery, not when the message was queued: what arrives after the input
              // was closed is dropped. OnReceive may also be set after construction.
              if (FInput && OnReceive) {
                  OnReceive(bytes);
              }
          }) {}
    ~TWinMidiPort() override {
        // Input first: its callback uses the inbox.
        FInput.reset();
        FOutput.reset();
    }

    // Opens no device; it loads winmm and sets the state. Finding no device is no failure, so that
    // returns empty too.
    std::string Open() override {
        if (!Loaded()) {
            return FState;
        }
        const TWinMidiDevices devices = Devices();
        SetState(devices.inputs.empty() && devices.outputs.empty()
                     ? "MIDI: no MIDI device."
                     : "MIDI: not connected (--midi N connects input N; --midi list lists them).");
        return {};
    }

    std::vector<TMidiEndpoint> List() override {
        return Loaded() ? WinMidiEndpoints(Devices()) : std::vector<TMidiEndpoint>{};
    }

    std::string Connect(const std::string& endpoint) override {
        if (!Loaded()) {
            // After a failed load this is still the load's message, because List, Connect and Send
            // change nothing from then on.
            return FState;
        }
        std::string why;
        const std::optional<TWinMidiChoice> choice = ChooseWinMidiDevice(Devices(), endpoint, why);
        // The choice is made before anything is closed, so an endpoint that matches no device
        // leaves the present connection open.
        if (!choice) {
            SetState(why);
            return why;
        }
        // The old handles close before the new ones open, as a device this program still holds may
        // refuse a second open. The input also has to close before the inbox is cleared, or its
        // callback could queue more behind the clearing.
        FInput.reset();
        FOutput.reset();
        FInbox.Clear();  // the last device's, unread
        // Half a message or a running status left by an earlier Send must not run into the first
        // bytes for the new device.
        FDecoder.Reset();
        FOutputProblem.clear();
        if (std::string failed = OpenChoice(*choice); !failed.empty()) {
            // OpenChoice can fail with the input already open, for example when it does not start,
            // so both are dropped here.
            FInput.reset();
            FOutput.reset();
            SetState(failed);
            return failed;
        }
        // Three endings: the output is open, the choice had no output, or the output was there but
        // did not open. Only the last fills FOutputProblem.
        const std::string feedback = FOutput ? "."
                                     : FOutputProblem.empty()
                                         ? "; it takes no feedback."
                                         : "; its output " + FOutputProblem + ": no feedback.";
        SetState(choice->input ? "MIDI: connected to " + choice->name + " (" +
                                     std::to_string(*choice->input) + ")" + feedback
                               : "MIDI: feedback to " + choice->name + "; it sends nothing.");
        // Comes last, so a listener that calls Send or State at once meets the new output and the
        // new text.
        if (OnConnected) {
            OnConnected();
        }
        return {};
    }

    void Send(const std::string& bytes) override {
        if (!FOutput) {
            return;
        }
        // The bytes are decoded and packed again, one call for each message, and a message cut
        // short waits for the next Send. Kinds the decoder skips are not sent, and a note-on with
        // velocity 0 leaves as a note-off: 90 3C 00 goes out as 80 3C 00.
        for (const TMidiMessage& message : FDecoder.Feed(bytes)) {
            const MMRESULT sent = FMm->outShortMsg(FOutput.get(), PackShortMessage(message));
            if (sent != MMSYSERR_NOERROR) {
                // Unplugged, most likely: no more feedback, and the tooltip
                // says why.
                FOutput.reset();
                // The input stays open. The return is needed because the remaining messages would
                // go to a handle that is now null.
                SetState(MidiDeviceProblem(FOutputName, sent));
                return;
            }
        }
    }

    std::string State() const override { return FState; }

  private:
    // Loads once: FMm is kept even when incomplete, so a failure is reported the first time and
    // not tried again. Whatever calls through FMm needs this to have returned true.
    bool Loaded() {
        if (!FMm) {
            FMm = std::make_unique<TWinMm>();
            if (!FMm->Complete()) {
                SetState("MIDI: winmm.dll could not be loaded from System32.");
            }
        }
        return FMm->Complete();
    }

    // The position in each list is the WinMM device number, so a device whose query fails gets a
    // made-up name instead of being left out. If input 1 fails it is listed as "MIDI input 1", and
    // input 2 keeps its place.
    TWinMidiDevices Devices() const {
        TWinMidiDevices devices;
        for (UINT i = 0, n = FMm->inGetNumDevs(); i < n; ++i) {
            MIDIINCAPSW caps{};
            devices.inputs.push_back(FMm->inGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR
                                         ? win::Narrow(caps.szPname)
                                         : "MIDI input " + std::to_string(i));
        }
        for (UINT i = 0, n = FMm->outGetNumDevs(); i < n; ++i) {
            MIDIOUTCAPSW caps{};
            devices.outputs.push_back(FMm->outGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR
                                          ? win::Narrow(caps.szPname)
                                          : "MIDI output " + std::to_string(i));
        }
        return devices;
    }

    // Empty, or why not.
    std::string OpenChoice(const TWinMidiChoice& choice) {
        if (choice.input) {
            HMIDIIN input = nullptr;
            // The callback is given the address of FInbox, so this object must stay where it is
            // while the input is open.
            MMRESULT opened = FMm->inOpen(&input, static_cast<UINT>(*choice.input),
                                          reinterpret_cast<DWORD_PTR>(&TMidiInbox::InputCallback),
                                          reinterpret_cast<DWORD_PTR>(&FInbox), CALLBACK_FUNCTION);
            if (opened != MMSYSERR_NOERROR) {
                return MidiDeviceProblem(choice.name, opened);
            }
            // Owned before it is started, so a failed start still closes the handle.
            FInput = UniqueInput(input, TInputCloser{FMm.get()});
            if (opened = FMm->inStart(input); opened != MMSYSERR_NOERROR) {
                return MidiDeviceProblem(choice.name, opened);
            }
        }
        if (choice.output) {
            HMIDIOUT output = nullptr;
            const MMRESULT opened =
                FMm->outOpen(&output, static_cast<UINT>(*choice.output), 0, 0, CALLBACK_NULL);
            if (opened != MMSYSERR_NOERROR) {
                // Feedback is the lesser half: without it the knobs still work.
                if (choice.input) {
                    // Counts as success: the input stays open, and Connect puts these words into
                    // the state.
                    FOutputProblem = MmResultWords(opened);
                    return {};
                }
                return MidiDeviceProblem(choice.name, opened);
            }
            FOutput = UniqueOutput(output, TOutputCloser{FMm.get()});
            // Kept for Send, which names the device if a later message fails.
            FOutputName = choice.name;
        }
        return {};
    }

    // The text is stored before the callback, so a listener reading State() gets the new one. An
    // unchanged text calls nobody.
    void SetState(std::string state) {
        if (state != FState) {
            FState = std::move(state);
            if (OnStateChanged) {
                OnStateChanged();
            }
        }
    }

    // Members are destroyed in reverse order, so the handles below go before the inbox their
    // callback uses and before this table their closers call. Keep it above them.
    std::unique_ptr<TWinMm> FMm;
    // The same text Open sets when there is no device, so in that case Open does not call
    // OnStateChanged.
    std::string FState = "MIDI: no MIDI device.";
    std::string FOutputName;
    std::string FOutputProblem;  // why the input's output did not open, in words
    TMidiDecoder FDecoder;       // Send's: whole messages to pack
    TMidiInbox FInbox;
    // The null closer is never run, as unique_ptr skips its deleter for a null handle. The
    // assignment in OpenChoice brings the real closer along with the handle.
    UniqueInput FInput{nullptr, TInputCloser{nullptr}};
    UniqueOutput FOutput{nullptr, TOutputCloser{nullptr}};
};

}  // namespace

// The port comes back unopened: winmm is loaded by the first Open, List or Connect.
std::unique_ptr<TMidiPort> MakeMidiPort() {
    return std::make_unique<TWinMidiPort>();
}

}  // namespace zarn
