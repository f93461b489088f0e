// The line store driven by arbitrary sequences of create, put, get, flush, close and dispose on
// small shapes with one to three RAM slots, checked against a plain array of what was put.
//
// What must hold, whatever the sequence:
//   - while the swap file is open no operation fails, and every get of an element that was put
//     returns the bytes last put (a get of an element never put may return anything); a prefix put
//     stores its bytes followed by zeros;
//   - once the file is closed an access may fail, but only with 9 or 12, and then copies nothing;
//     an access that succeeds still returns the bytes last put;
//   - with range checks on, an index beyond the padded extent gives 1 (row first) or 2 and changes
//     nothing;
//   - after a flush, a close or a dispose that keeps the file, the file itself (read here byte by
//     byte by its documented layout) holds every element put before it; a dispose that erases an
//     open file removes it, one that finds the file closed leaves it.
//
// Input: a stream of operations, one byte each with its arguments in the bytes that follow.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "varray/varray.h"

namespace {

// The swap file's layout as a reader outside the store sees it.
constexpr size_t TableAt = 25;

class Input {
 public:
  Input(const uint8_t* Data, size_t Size) : Data(Data), Size(Size) {}
  bool Empty() const { return Pos >= Size; }
  uint8_t Next() { return Pos < Size ? Data[Pos++] : 0; }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
};

struct Model {
  uint16_t RowsPerPage = 0, ColsPerPage = 0, PagesDown = 0, PagesAcross = 0, ElementSize = 0;
  uint16_t Rows() const { return static_cast<uint16_t>(RowsPerPage * PagesDown); }
  uint16_t Cols() const { return static_cast<uint16_t>(ColsPerPage * PagesAcross); }
  // Row-major over the padded extent; an empty entry was never put.
  std::vector<std::string> Elements;
  std::string& At(uint16_t Row, uint16_t Col) { return Elements[size_t{Row} * Cols() + Col]; }
};

std::string Dir, SwapPath, NotAFilePath;
varray::VArray* Array = nullptr;
bool FileOpen = false;
Model Memory;  // what the store must give back
Model OnDisk;  // what the swap file must hold, as of the last flush or close
uint32_t Sequence = 0;

void SetUpOnce() {
  const char* Base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string Template = std::string(Base) + "/quilby-store-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(Template.data()) != nullptr);
  Dir = Template;
  SwapPath = Dir + "/QUILBY.SWP";
  NotAFilePath = Dir + "/a-directory";
  FUZZ_CHECK(mkdir(NotAFilePath.c_str(), 0700) == 0);
  varray::ReportErrors = false;
  varray::HaltOnError = false;
  std::atexit([] {
    unlink(SwapPath.c_str());
    rmdir(NotAFilePath.c_str());
    rmdir(Dir.c_str());
  });
}

bool SwapExists() { return access(SwapPath.c_str(), F_OK) == 0; }

std::string ReadSwapFile() {
  std::string Bytes;
  const int Fd = open(SwapPath.c_str(), O_RDONLY);
  FUZZ_CHECK(Fd >= 0);
  char Chunk[4096];
  ssize_t Count;
  while ((Count = read(Fd, Chunk, sizeof Chunk)) > 0) Bytes.append(Chunk, static_cast<size_t>(Count));
  FUZZ_CHECK(Count == 0);
  close(Fd);
  return Bytes;
}

uint32_t Le(const std::string& Bytes, size_t At, int Width) {
  uint32_t Value = 0;
  for (int I = Width - 1; I >= 0; --I) Value = Value << 8 | static_cast<uint8_t>(Bytes[At + I]);
  return Value;
}

// The file holds the shape, and every element of Expected that was put is in its page's record.
void CheckSwapFile(const Model& Expected) {
  const std::string File = ReadSwapFile();
  const uint16_t PageCount = static_cast<uint16_t>(Expected.PagesDown * Expected.PagesAcross);
  const uint32_t PageBytes = uint32_t{Expected.RowsPerPage} * Expected.ColsPerPage * Expected.ElementSize;
  const uint32_t FirstRecord = TableAt + 4u * PageCount;
  FUZZ_CHECK(File.size() >= FirstRecord);
  FUZZ_CHECK(Le(File, 0, 2) == Expected.RowsPerPage && Le(File, 2, 2) == Expected.ColsPerPage);
  FUZZ_CHECK(Le(File, 4, 2) == Expected.PagesDown && Le(File, 6, 2) == Expected.PagesAcross);
  FUZZ_CHECK(Le(File, 8, 2) == Expected.ElementSize && Le(File, 10, 2) == PageBytes);
  FUZZ_CHECK(Le(File, 12, 2) == PageCount);
  FUZZ_CHECK(File.compare(18, 7, "\x06VARRAY") == 0);
  const uint32_t NextFree = Le(File, 14, 4);
  FUZZ_CHECK(NextFree >= FirstRecord && (NextFree - FirstRecord) % PageBytes == 0);
  FUZZ_CHECK(File.size() == NextFree);

  std::vector<bool> Used((NextFree - FirstRecord) / PageBytes, false);
  std::vector<uint32_t> Offsets(PageCount);
  for (uint16_t Page = 0; Page < PageCount; ++Page) {
    const uint32_t Offset = Le(File, TableAt + 4u * Page, 4);
    Offsets[Page] = Offset;
    if (Offset == 0) continue;
    FUZZ_CHECK(Offset >= FirstRecord && Offset + PageBytes <= NextFree);
    FUZZ_CHECK((Offset - FirstRecord) % PageBytes == 0);
    const uint32_t Record = (Offset - FirstRecord) / PageBytes;
    FUZZ_CHECK(!Used[Record]);  // two pages never share a record
    Used[Record] = true;
  }
  for (uint16_t Row = 0; Row < Expected.Rows(); ++Row) {
    for (uint16_t Col = 0; Col < Expected.Cols(); ++Col) {
      const std::string& Value = Expected.Elements[size_t{Row} * Expected.Cols() + Col];
      if (Value.empty()) continue;
      const uint16_t Page =
          static_cast<uint16_t>(Row / Expected.RowsPerPage + Col / Expected.ColsPerPage * Expected.PagesDown);
      FUZZ_CHECK(Offsets[Page] != 0);
      const uint32_t InPage = (static_cast<uint32_t>(Col % Expected.ColsPerPage) * Expected.RowsPerPage +
                               Row % Expected.RowsPerPage) *
                              Expected.ElementSize;
      const uint32_t At = Offsets[Page] + InPage;
      FUZZ_CHECK_EQ(File.substr(At, Expected.ElementSize), Value);
    }
  }
}

void Create(Input& In) {
  if (Array != nullptr) return;
  const uint8_t A = In.Next(), B = In.Next(), C = In.Next();
  Model Shape;
  Shape.RowsPerPage = static_cast<uint16_t>(1 + A % 4);
  Shape.ColsPerPage = static_cast<uint16_t>(1 + (A >> 2) % 3);
  Shape.PagesDown = static_cast<uint16_t>(1 + (A >> 4) % 3);
  Shape.PagesAcross = static_cast<uint16_t>(1 + (A >> 6) % 3);
  Shape.ElementSize = static_cast<uint16_t>(1 + B % 7);
  const int32_t PageBytes = Shape.RowsPerPage * Shape.ColsPerPage * Shape.ElementSize;
  // One to three slots, with some bytes to spare that must not make a slot of their own.
  const int32_t Slots = 1 + (B >> 3) % 3;
  const int32_t Budget = Slots * (PageBytes + 10) + (C & 0x0F) % (PageBytes + 10);
  varray::WriteThrough = (C & 0x10) != 0;

  if ((C & 0xE0) == 0xE0) {
    // A name that cannot be created: the array stays null.
    varray::CreateShapedVArray(Array, Shape.RowsPerPage, Shape.ColsPerPage, Shape.PagesDown,
                               Shape.PagesAcross, Shape.ElementSize, NotAFilePath, Budget);
    FUZZ_CHECK(varray::VArrayResult() == 8);
    FUZZ_CHECK(Array == nullptr);
    return;
  }
  varray::CreateShapedVArray(Array, Shape.RowsPerPage, Shape.ColsPerPage, Shape.PagesDown, Shape.PagesAcross,
                             Shape.ElementSize, SwapPath, Budget);
  FUZZ_CHECK(varray::VArrayResult() == 0);
  FUZZ_CHECK(Array != nullptr);
  const uint16_t PageCount = static_cast<uint16_t>(Shape.PagesDown * Shape.PagesAcross);
  FUZZ_CHECK(Array->SlotCount == (Slots < PageCount ? Slots : PageCount));
  Shape.Elements.assign(size_t{Shape.Rows()} * Shape.Cols(), std::string());
  Memory = Shape;
  OnDisk = Shape;
  FileOpen = true;
  CheckSwapFile(OnDisk);  // the header is there at once, with no page written
}

// An index beyond the padded extent, with range checks on: the code, and no change anywhere.
void OutOfRange(Input& In, bool Put) {
  const uint8_t A = In.Next();
  const bool RowOut = (A & 1) != 0;
  const bool ColOut = !RowOut || (A & 2) != 0;
  const uint16_t Row = static_cast<uint16_t>(RowOut ? Memory.Rows() + (A >> 2) % 3 : 0);
  const uint16_t Col = static_cast<uint16_t>(ColOut ? Memory.Cols() + (A >> 4) % 3 : 0);
  std::string Buffer(Memory.ElementSize, '\x5A');
  varray::RangeChecks = true;
  const uint16_t ClockBefore = Array->UseClock;
  if (Put) {
    varray::PutElement(Array, Row, Col, Buffer.data());
  } else {
    varray::GetElement(Array, Row, Col, Buffer.data());
  }
  varray::RangeChecks = false;
  FUZZ_CHECK(varray::VArrayResult() == (RowOut ? 1 : 2));
  FUZZ_CHECK(Array->UseClock == ClockBefore);
  FUZZ_CHECK(Buffer == std::string(Memory.ElementSize, '\x5A'));
}

void Access(Input& In, bool Put) {
  const uint8_t A = In.Next(), B = In.Next();
  if ((B & 0xC0) == 0xC0) return OutOfRange(In, Put);
  const uint16_t Row = static_cast<uint16_t>(A % Memory.Rows());
  const uint16_t Col = static_cast<uint16_t>(B % Memory.Cols());
  varray::RangeChecks = (B & 0x20) != 0;  // an index within the extent passes either way
  std::string Buffer(Memory.ElementSize, '\0');
  if (Put) {
    ++Sequence;
    for (size_t I = 0; I < Buffer.size(); ++I) {
      Buffer[I] = static_cast<char>((Sequence >> (8 * (I % 4))) + I * 37 + A);
    }
    if ((B & 0x10) != 0) {  // a prefix put: the bytes behind the prefix are stored as zeros
      const auto Count = static_cast<uint16_t>((A * 7u + Sequence) % (Memory.ElementSize + 1u));
      // Written in place; with the next row of the page too, when there is one, for some.
      uint16_t Following = 0;
      if (uint8_t* const Element = varray::BeginPutInPlace(Array, Row, Col, Following)) {
        std::memcpy(Element, Buffer.data(), Count);
        if ((A & 2) != 0 && Following != 0 && Row + 1 < Memory.Rows()) {
          const auto NextCount = static_cast<uint16_t>(Memory.ElementSize - Count);
          std::string Next(Memory.ElementSize, '\0');
          for (uint16_t I = 0; I < NextCount; ++I) Next[I] = static_cast<char>(Buffer[I] ^ 0x5C);
          std::memcpy(Element + Memory.ElementSize, Next.data(), NextCount);
          varray::EndPutInPlace(Array, Element + Memory.ElementSize, NextCount);
          Memory.At(static_cast<uint16_t>(Row + 1), Col) = Next;
        }
        varray::EndPutInPlace(Array, Element, Count);
      }
      std::fill(Buffer.begin() + Count, Buffer.end(), '\0');
    } else {
      varray::PutElement(Array, Row, Col, Buffer.data());
    }
  } else {
    Buffer.assign(Memory.ElementSize, '\xA5');
    varray::GetElement(Array, Row, Col, Buffer.data());
  }
  varray::RangeChecks = false;
  const uint16_t Code = varray::VArrayResult();
  if (FileOpen) FUZZ_CHECK(Code == 0);
  FUZZ_CHECK(Code == 0 || Code == 9 || Code == 12);
  if (Code != 0) {
    if (!Put) FUZZ_CHECK(Buffer == std::string(Memory.ElementSize, '\xA5'));
    return;
  }
  if (Put) {
    Memory.At(Row, Col) = Buffer;
  } else if (!Memory.At(Row, Col).empty()) {
    FUZZ_CHECK_EQ(Buffer, Memory.At(Row, Col));
  }
}

void Flush() {
  varray::FlushVArray(Array);
  FUZZ_CHECK(varray::VArrayResult() == 0);
  if (!FileOpen) return;
  OnDisk = Memory;
  CheckSwapFile(OnDisk);
}

void Close() {
  varray::CloseVArray(Array);
  FUZZ_CHECK(varray::VArrayResult() == 0);
  FUZZ_CHECK(!Array->FileOpen);
  if (FileOpen) OnDisk = Memory;
  FileOpen = false;
  CheckSwapFile(OnDisk);
}

void Dispose(bool Erase) {
  varray::DisposeVArray(Array, Erase);
  FUZZ_CHECK(varray::VArrayResult() == 0);
  FUZZ_CHECK(Array == nullptr);
  if (Erase && FileOpen) {
    FUZZ_CHECK(!SwapExists());
  } else {
    if (FileOpen) OnDisk = Memory;
    CheckSwapFile(OnDisk);
    unlink(SwapPath.c_str());
  }
  FileOpen = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Ready = (SetUpOnce(), true);
  (void)Ready;
  Input In(Data, Size);
  while (!In.Empty()) {
    const uint8_t Op = In.Next();
    if (Array == nullptr) {
      Create(In);
      continue;
    }
    switch (Op % 8) {
      case 0:
        Create(In);
        break;
      case 1:
      case 2:
        Access(In, true);
        break;
      case 3:
      case 4:
        Access(In, false);
        break;
      case 5:
        Flush();
        break;
      case 6:
        Op & 0x80 ? Close() : Flush();
        break;
      case 7:
        Dispose((Op & 0x08) != 0);
        break;
    }
  }
  if (Array != nullptr) Dispose(true);
  unlink(SwapPath.c_str());
  varray::WriteThrough = false;
  return 0;
}
