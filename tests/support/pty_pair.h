// SPDX-License-Identifier: MIT
// Pseudo-terminals standing in for COM ports: the test holds the master side and
// the program opens the slave through $ZARN_PORT_DIR/com<n>.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zarn::test {

using namespace std::chrono_literals;

class PtyPair {
  public:
    PtyPair();  // throws std::runtime_error when no pty can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    // A descriptor of the slave side, for reading the line settings the program set.
    int Slave() const { return slaveKeep_; }

    // Writes every byte to the master side (what the board sends).
    void Write(const std::string& data);
    // Reads until n bytes have come or the timeout passes; returns what came.
    // Returns as soon as they are there: the default bound only ends a wait
    // that would never end, however loaded the machine.
    std::string ReadExactly(std::size_t n, std::chrono::milliseconds timeout = 30000ms);
    // Reads until nothing more arrives for `quiet`.
    std::string ReadAvailable(std::chrono::milliseconds quiet = 50ms);
    // The far end goes away, as when a USB adapter is pulled.
    void CloseMaster();

  private:
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the slave side alive between opens by the program
    std::string slavePath_;
};

// Writes copies of `unit` to the non-blocking descriptor `fd` until `limit`
// bytes went out or the line stays full. A pty's kernel moves bytes on to
// the reading side a moment after a write, so a full line is tried again
// until several tries in a row take nothing. Returns the bytes written.
std::size_t WriteUntilFull(int fd, const std::string& unit, std::size_t limit);
// How many bytes a fresh pty takes from its raw slave while nobody reads the
// master, once the kernel has handed them on to the master's side: what fills
// the line towards a board that stopped reading.
std::size_t PtyCapacity();
// Sets a port's side of a pty raw, as the program sets its port.
void MakeRaw(int fd);
// Writes `unit` over and over, `target` bytes in all, waiting for the line to
// take them as the kernel hands earlier ones on; less only when the line
// takes nothing for a long while. Returns the bytes written.
std::size_t Fill(int fd, const std::string& unit, std::size_t target);
// Fills the line towards the far end from the slave side, so that the
// program's next writes find only `room` bytes of space. Returns the filler's
// size (bytes 'F'), 0 when the pty takes no more than `room`.
std::size_t FillLeaving(PtyPair& pty, std::size_t room);

// A private $ZARN_PORT_DIR for one test; restores the previous value on exit
// (empty when there was none: the variable is never removed, see the .cpp).
class PortDir {
  public:
    PortDir();
    ~PortDir();
    PortDir(const PortDir&) = delete;
    PortDir& operator=(const PortDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string EntryPath(int n) const;
    // $ZARN_PORT_DIR/com<n> -> target.
    void Link(int n, const std::string& target);
    void Remove(int n);

  private:
    std::string path_;
    std::string previous_;
};

}  // namespace zarn::test
