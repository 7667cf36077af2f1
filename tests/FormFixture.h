#pragma once
// The window tests' one fixture: a folder of locomotives and the main
// window over it, the same for every backend and either test framework
// (GoogleTest and Qt Test). What a backend does its own way, showing the
// window and asking it from another thread, lies behind the functions
// declared at the end, in FormFixture_qt.cpp and FormFixture_win.cpp.
#include "TestDir.h"
#include "Zandrel_Unit.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace formtest {

class FormFixture {
public:
    FormFixture() = default;
    // Stops watching the boxes and the runs, then closes the window; the
    // folder goes last.
    ~FormFixture();
    FormFixture(const FormFixture&) = delete;
    FormFixture& operator=(const FormFixture&) = delete;

    // A locomotive's three files for each base name.
    void WriteLocos(std::initializer_list<const char*> bases) const;
    // `count` locomotives QK_110n100, QK_110n101, ...: enough of them to fill
    // a list or to make a run long.
    void WriteNumberedLocos(int count) const;
    // The main window over the folder, made as the program makes it: its
    // locomotives scanned and listed, not yet shown.
    TForm1& MakeForm();
    // The base name of the locomotive listed at `index`: the scan keeps the
    // folder's order, which the tests do not assume.
    std::string ListedBase(int index) const;
    // Takes a file of the locomotive listed at `index` away after the scan
    // (".QKTS", ".QKBP"), so that its switch to that variant fails.
    void RemoveListedFile(int index, const std::string& extension) const;

    // The folder can hold a file of that name: some platforms refuse "<",
    // ">" and quotes.
    bool FolderTakesName(const std::string& name) const;

    testdir::TempDir dir;
    std::unique_ptr<TForm1> form;
};

// Base names that hold what a renderer of markup or of mnemonics reads as
// more than text, each of which must be shown as it is. `image` is the
// file that the image row gives as its source.
struct MarkupName {
    std::string what;
    std::string base;
};
std::vector<MarkupName> MarkupNames(const std::filesystem::path& image);

// The backend's part.

// Shows `form` and waits till the window system has it on the screen;
// false if it never came.
bool ShowOnScreen(TForm& form);
// From another thread: asks the window whether its event loop turns, and
// whether it answered within a second.
bool AnsweredWithinASecond(const TForm& form);
// On the window's thread: lets the event loop answer what another thread
// asked, once.
void AnswerPendingQuestions();

// A message box of this thread that is up now, as what tells one box from
// another; nullptr while none is.
void* MessageBoxUp();
// Gives the box up now the Enter key, as a user does, through the queue
// the platform delivers input from.
void PressEnterOn(void* box);
// Dismisses the box up now without a key.
void CloseBox(void* box);

// Calls `tick` every `interval` from whichever event loop runs on this
// thread, a box's included, until it is destroyed.
class LoopTimer {
public:
    LoopTimer(std::chrono::milliseconds interval, std::function<void()> tick);
    ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Asks the window from another thread whether it answers, as the system
// (or a window manager's ping) does to tell a hung window, again and again
// from Start until Stop.
class HangProbe {
public:
    explicit HangProbe(const TForm& form) : form_(form) {}
    ~HangProbe() { Stop(); }
    HangProbe(const HangProbe&) = delete;
    HangProbe& operator=(const HangProbe&) = delete;

    void Start()
    {
        if (thread_.joinable())
            return;
        thread_ = std::thread([this] {
            while (!stop_) {
                if (AnsweredWithinASecond(form_))
                    ++answered;
                else
                    ++timedOut;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ended_ = true;
        });
    }

    // The probe's last question still wants an answer: the window's thread
    // gives it here.
    void Stop()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        while (!ended_)
            AnswerPendingQuestions();
        thread_.join();
    }

    std::atomic<int> answered{0}, timedOut{0};

private:
    const TForm& form_;
    std::atomic<bool> stop_{false}, ended_{false};
    std::thread thread_;
};

// A chunk hook that holds the copy at its first chunk for `pause`, as a
// slow share or a stick does, with `probe` asking the window meanwhile;
// `blocked` tells that it came to that.
inline std::function<int(std::uint64_t)> BlockTheFirstChunk(HangProbe& probe, bool& blocked, std::chrono::seconds pause)
{
    return [&probe, &blocked, pause](std::uint64_t) {
        if (!blocked) {
            blocked = true;
            probe.Start();
            std::this_thread::sleep_for(pause);
        }
        return 0;
    };
}

// Answers each message box that comes up with Enter, from a timer that
// fires in the box's own loop. A box that the key did not close within 250
// ticks (five seconds, longer on a loaded machine) is closed without one,
// so that no test waits for ever; Forced() says so.
class EnterOnEachBox {
public:
    EnterOnEachBox() : timer_(std::chrono::milliseconds(20), [this] { Tick(); }) {}

    bool Keyed() const { return keyed_ != nullptr; }
    bool Forced() const { return forced_; }

private:
    void Tick()
    {
        void* box = MessageBoxUp();
        if (box == nullptr)
            return;
        if (box != keyed_) {
            keyed_ = box;
            PressEnterOn(box);
        } else if (++waited_ > 250) {
            forced_ = true;
            CloseBox(box);
        }
    }

    void* keyed_ = nullptr;
    int waited_ = 0;
    bool forced_ = false;
    LoopTimer timer_;
};

}  // namespace formtest
