/*
 * Defines the half of TDevice that needs only its four byte blocks and the ex_com link, along with
 * TConvertError. Block(type) maps a type code to a span over one block array, and every block
 * operation goes through it, so an unknown type gives an empty span and -1. Link commands write
 * their argument text into LinkBuffer and pass through Exchange, which calls EX_Exchange and
 * leaves the result in LastError. Byte reads parse the reply text and throw TConvertError on bad
 * text. The CRC words sit in EEPROM at CRCAddress and are read and written byte by byte after an
 * address command.
 */
#include "device_u.h"

#include "exchange_u.h"
#include "extlibs/ex_com/ex_com.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

// The link buffer is exactly the size of the library's text buffer, and every command uses the
// library's device type; a mismatch stops the build.
static_assert(TDevice::LinkBufferSize == EX_TEXT_SIZE);
static_assert(TDevice::DeviceTypeCode == EX_DEVICE_TYPE);

namespace {

// Builds the user's text from the offending text and its kind; Integer falls to the default
// branch. Shared by the constructor, for what(), and by Message().
QString ConvertMessage(const QString &text, TConvertError::TKind kind)
{
    switch (kind) {
    case TConvertError::Hexadecimal: return QStringLiteral("\"%1\" не является шестнадцатеричным числом").arg(text);
    case TConvertError::Float: return QStringLiteral("\"%1\" не является числом").arg(text);
    case TConvertError::FloatRange:
        return QStringLiteral("Число \"%1\" слишком велико для прибора (допустимо не более 3.40282347E38 по модулю)").arg(text);
    case TConvertError::ByteRange: return QStringLiteral("Число \"%1\" не является байтом (допустимо от 0 до 255)").arg(text);
    case TConvertError::BaudRate:
        return QStringLiteral("Скорость обмена \"%1\" не поддерживается (допустимы 300, 600, 1200, 2400, 4800, 9600 и 19200)")
            .arg(text);
    default: return QStringLiteral("\"%1\" не является целым числом").arg(text);
    }
}

} // namespace

// what() is fixed here, before any SetPlace, so it never names the field; Message() rebuilds the
// text with the place.
TConvertError::TConvertError(const QString &text, TKind kind)
    : std::runtime_error(ConvertMessage(text, kind).toStdString()), FText(text), FKind(kind)
{
}

QString TConvertError::Message() const
{
    const QString message = ConvertMessage(FText, FKind);
    if (FPlace.isEmpty())
        return message;
    // "Вкладка ..., поле ...: "x" не является числом"
    QString place = FPlace;
    // Only the first character is raised to upper case, so a place written in lower case can lead
    // the message; the isEmpty check keeps place[0] in range.
    place[0] = place[0].toUpper();
    return place + QLatin1String(": ") + message;
}

// The handle is kept as EX_CreateCOM gives it, and the destructor frees it.
TDevice::TDevice() : LinkHandle(EX_CreateCOM()) {}

TDevice::~TDevice()
{
    EX_FreeCOM(&LinkHandle);
}

// --- Blocks ---

std::span<std::uint8_t> TDevice::Block(int type)
{
    // Maps a block type to a view of its array; any other type gives an empty span, which every
    // caller turns into -1.
    switch (type) {
    case CRCBlockType: return CRCBlock;
    case CalibBlockType: return CalibBlock;
    case ParamsBlockType: return ParamsBlock;
    case ADCBlockType: return ADCBlock;
    default: return {};
    }
}

std::span<const std::uint8_t> TDevice::Block(int type) const
{
    // Reuses the same switch and only hands the view back as read-only.
    return const_cast<TDevice *>(this)->Block(type);
}

std::int32_t TDevice::ClearBlock(int type)
{
    const auto block = Block(type);
    if (block.empty())
        return -1;
    std::ranges::fill(block, 0);
    return 0;
}

std::int32_t TDevice::GetBlock(int type, std::span<std::uint8_t> buffer, std::uint16_t &length) const
{
    // The buffer and length are cleared before any check, so a failing call leaves zeros in them
    // rather than old data.
    std::ranges::fill(buffer, 0);
    length = 0;
    const auto block = Block(type);
    // A longer buffer is accepted: only its first block.size() bytes get data, e.g. 28 for the
    // calibration block.
    if (block.empty() || buffer.size() < block.size())
        return -1;
    std::ranges::copy(block, buffer.begin());
    length = static_cast<std::uint16_t>(block.size());
    return 0;
}

std::int32_t TDevice::SetBlock(int type, std::span<const std::uint8_t> buffer)
{
    const auto block = Block(type);
    // Buffer bytes past the block's length are ignored; a shorter buffer changes nothing.
    if (block.empty() || buffer.size() < block.size())
        return -1;
    std::copy_n(buffer.begin(), block.size(), block.begin());
    return 0;
}

std::int32_t TDevice::BlockToHex(int type, QString &text, int maxLength) const
{
    text.clear();
    const auto block = Block(type);
    if (block.empty())
        return -1;
    // Two digits per byte in memory order, so the 6-byte CRC block gives 12 characters before the
    // cut to maxLength; a negative maxLength gives the empty text.
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()))
                               .toHex()
                               .toUpper();
    text = QString::fromLatin1(hex.left(std::max(maxLength, 0)));
    return 0;
}

std::int32_t TDevice::HexToBlock(int type, QStringView text)
{
    const auto block = Block(type);
    // The length must match exactly: the 53-byte parameter block needs 106 characters, neither
    // fewer nor more.
    if (block.empty() || std::size_t(text.size()) != 2 * block.size())
        return -1;
    // Every pair is checked before the first byte is stored, so a bad pair leaves the whole block
    // as it was instead of half replaced. toLatin1 turns each character it cannot hold into '?'.
    const QByteArray latin = text.toLatin1();
    // On a bad character the pair holding it is named: in "A01G" the bad index 3 gives mid(2, 2),
    // "1G".
    for (qsizetype i = 0; i < latin.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(latin[i])))
            throw TConvertError(text.mid(i - i % 2, 2).toString(), TConvertError::Hexadecimal);
    // Every character is a digit by now, so fromHex yields exactly block.size() bytes for the
    // copy.
    const QByteArray bytes = QByteArray::fromHex(latin);
    std::copy_n(bytes.begin(), block.size(), block.begin());
    return 0;
}

std::uint16_t TDevice::BlockCRC(int type) const
{
    const auto block = Block(type);
    // An unknown type gives 0, the same value as a failing library call.
    return block.empty() ? 0 : BytesCRC(block);
}

std::uint16_t TDevice::BytesCRC(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0;
    // The library writes the CRC through the pointer and returns nonzero on failure; the length
    // goes as a 16-bit count.
    if (EX_ArrayCRCWord(bytes.data(), static_cast<std::uint16_t>(bytes.size()), &crc) != 0)
        return 0;
    return crc;
}

// --- Link ---

std::int32_t TDevice::ToInteger(QStringView text)
{
    // from_chars takes an optional '-' and decimal digits only: "9600" parses, while " 9600",
    // "+5", "96k" and "9999999999" (beyond 32 bits) all throw.
    const QByteArray latin = text.toLatin1();
    std::int32_t value = 0;
    const char *end = latin.constData() + latin.size();
    const auto [ptr, ec] = std::from_chars(latin.constData(), end, value, 10);
    // toLatin1 turns characters it cannot hold into '?', which no integer contains.
    if (latin.isEmpty() || ec != std::errc() || ptr != end)
        throw TConvertError(text.toString(), TConvertError::Integer);
    return value;
}

void TDevice::SetLinkSettings(TLinkSettings settings)
{
    FLinkSettings = std::move(settings);
}

std::int32_t TDevice::OpenPort()
{
    // An unset source function reads as the empty text, which ToInteger then rejects.
    const QString baud = FLinkSettings.BaudText ? FLinkSettings.BaudText() : QString();
    const QString port = FLinkSettings.PortText ? FLinkSettings.PortText() : QString();
    try {
        return OpenPort(baud, port);
    } catch (TConvertError &error) {
        error.SetPlace(FLinkSettings.BaudPlace, FLinkSettings.BaudField);
        throw;
    }
}

std::int32_t TDevice::OpenPort(const QString &baudText, const QString &portText)
{
    // The baud text is converted first, so a text that is not an integer throws before the library
    // is called.
    const std::int32_t baud = ToInteger(baudText);
    LastError = EX_SetBaudRate(LinkHandle, baud);
    // A number, but no rate of the link (a hand-edited project): said as a field's fault.
    if (LastError == EX_ERR_ARGUMENT)
        throw TConvertError(baudText, TConvertError::BaudRate);
    // Any other failing rate returns its library code without opening the port.
    if (LastError != 0)
        return LastError;
    // The name is stored before the open so OpenPortErrorText can name the port even when
    // EX_OpenCOM fails.
    FOpenedPortText = portText;
    LastError = EX_OpenCOM(LinkHandle, QFile::encodeName(portText).constData());
    return LastError;
}

QString TDevice::OpenPortErrorText()
{
    // Uses the LastError left by OpenPort; GetErrorText then overwrites LastError with the
    // lookup's own result.
    return QStringLiteral("Порт \"%1\": %2").arg(FOpenedPortText, GetErrorText(LastError));
}

std::int32_t TDevice::ClosePort()
{
    LastError = EX_CloseCOM(LinkHandle);
    return LastError;
}

void TDevice::StopReading()
{
    // The flag is atomic, so RefusesReading on any worker sees it without a lock.
    FStopReading = true;
    // Kept by the library for a search that has not begun yet; a search begins only on a
    // worker that reads, and a stop left over is dropped with the next close of the port.
    if (TExchange::ReadersRunning() > 0)
        EX_StopSearchAvailableDevices(LinkHandle);
}

bool TDevice::RefusesReading()
{
    // Both the ending flag and TExchange::ReadsOnlyHere must hold; otherwise the command goes
    // ahead and LastError is left alone.
    if (!FStopReading || !TExchange::ReadsOnlyHere())
        return false;
    LastError = ReadingStopped;
    return true;
}

std::int32_t TDevice::Exchange(TCommand command)
{
    // A refused command never reaches EX_Exchange and returns ReadingStopped.
    if (RefusesReading())
        return LastError;
    char *text = LinkBuffer.data();
    LastError = EX_Exchange(LinkHandle, DeviceTypeCode, DeviceAddress, command, &text);
    // The last byte is forced to zero so that a reply filling all 255 bytes still ends inside the
    // buffer.
    LinkBuffer.back() = '\0';
    return LastError;
}

std::int32_t TDevice::Command(TCommand command, unsigned argument)
{
    // One byte is kept back for the terminator; an unsigned value has at most 10 digits, e.g. 2047
    // becomes "2047" and a zero.
    const auto [end, ec] = std::to_chars(LinkBuffer.data(), LinkBuffer.data() + LinkBuffer.size() - 1, argument);
    *end = '\0';
    return Exchange(command);
}

std::int32_t TDevice::Command(TCommand command)
{
    // Commands without an argument send the empty text.
    LinkBuffer[0] = '\0';
    return Exchange(command);
}

std::int32_t TDevice::ReadByte(TCommand command, std::uint8_t &value)
{
    value = 0;
    if (Exchange(command) != 0)
        return LastError;
    // strnlen is bounded by the buffer's size; Exchange has already put a zero at its end.
    const QByteArray reply(LinkBuffer.data(), qsizetype(strnlen(LinkBuffer.data(), LinkBuffer.size())));
    // A byte reply outside 0..255 is no byte at all: taking its low bits would put a wrong
    // value into the model as if it had been read.
    const QString text = QString::fromUtf8(reply);
    const std::int32_t number = ToInteger(text);
    // A reply of "300" or "-1" throws ByteRange with value still 0, since the range is checked
    // before anything is stored.
    if (number < 0 || number > 0xFF)
        throw TConvertError(text, TConvertError::ByteRange);
    value = static_cast<std::uint8_t>(number);
    return LastError;
}

// Each wrapper sends its argument as unsigned decimal text, e.g. SetEEPROMAddress(34) sends "34";
// the two byte reads send whatever the buffer still holds.
std::int32_t TDevice::SetEEPROMAddress(std::uint16_t address) { return Command(cmdSetEEPROMAddress, address); }
std::int32_t TDevice::WriteEEPROMByte(std::uint8_t value) { return Command(cmdWriteEEPROMByte, value); }
std::int32_t TDevice::SetRAMAddress(std::uint8_t address) { return Command(cmdSetRAMAddress, address); }
std::int32_t TDevice::SetIndicatorPosition(std::uint8_t position) { return Command(cmdSetIndicatorPosition, position); }
std::int32_t TDevice::WriteIndicatorByte(std::uint8_t pattern) { return Command(cmdWriteIndicatorByte, pattern); }
std::int32_t TDevice::SetRelayStates(std::uint8_t mask) { return Command(cmdSetRelayStates, mask); }
std::int32_t TDevice::ReadEEPROMByte(std::uint8_t &value) { return ReadByte(cmdReadEEPROMByte, value); }
std::int32_t TDevice::ReadRAMByte(std::uint8_t &value) { return ReadByte(cmdReadRAMByte, value); }
std::int32_t TDevice::FinishWrite() { return Command(cmdFinishWrite); }
std::int32_t TDevice::ResetIndicators() { return Command(cmdResetIndicators); }

QString TDevice::GetErrorText(std::int32_t code)
{
    // ReadingStopped is the program's own code, unknown to the library, so its text is given here
    // and LastError is reset to 0.
    if (code == ReadingStopped) {
        LastError = 0;
        return QStringLiteral("Чтение из прибора прервано: программа закрывается.");
    }
    std::array<char, EX_TEXT_SIZE> buffer{};
    char *text = buffer.data();
    // The lookup's result becomes LastError; if it fails, a second lookup with device type 0 fills
    // the buffer with the text of that failure instead.
    LastError = EX_GetExendedErrorInfo(DeviceTypeCode, code, &text);
    if (LastError != 0)
        EX_GetExendedErrorInfo(0, LastError, &text);
    buffer.back() = '\0';
    return QString::fromUtf8(buffer.data());
}

std::int32_t TDevice::GetDeviceValue(std::uint8_t index, double &value)
{
    value = 0;
    if (RefusesReading())
        return LastError;
    LastError = EX_GetDeviceData(LinkHandle, DeviceTypeCode, DeviceAddress, index, &value);
    // A failing read is not trusted to leave value untouched, so it is zeroed again.
    if (LastError != 0)
        value = 0;
    return LastError;
}

std::int32_t TDevice::ReadRAMFloat(std::uint8_t index, float &value)
{
    value = 0;
    // Each float occupies four RAM bytes from 4 * index + 1: index 0 reads addresses 1 to 4, and
    // index 3 reads 13 to 16.
    if (SetRAMAddress(static_cast<std::uint8_t>(4 * index + 1)) != 0)
        return LastError;
    std::array<std::uint8_t, 4> bytes{};
    // Relies on the address advancing after each read; the first failing byte ends the read with
    // value still 0.
    for (auto &byte : bytes)
        if (ReadRAMByte(byte) != 0)
            return LastError;
    value = device_bytes::Float(bytes, 0);
    return 0;
}

std::int32_t TDevice::CRCWordAddress(int which, std::uint16_t &address)
{
    if (which != 1 && which != 2)
        return -2;
    // which 1 gives address 0 and which 2 gives address 2: two-byte words at the start of the CRC
    // area.
    address = static_cast<std::uint16_t>(CRCAddress + 2 * (which - 1));
    return 0;
}

std::int32_t TDevice::ReadCRC(int which, std::uint16_t &crc)
{
    crc = 0;
    std::uint16_t address = 0;
    if (CRCWordAddress(which, address) != 0)
        return -2;
    std::array<std::uint8_t, 2> bytes{};
    // One address command, then two consecutive reads; the chain stops at the first command that
    // fails.
    if (SetEEPROMAddress(address) != 0 || ReadEEPROMByte(bytes[0]) != 0 || ReadEEPROMByte(bytes[1]) != 0)
        return LastError;
    crc = device_bytes::Word(bytes, 0);
    return 0;
}

std::int32_t TDevice::WriteCRC(int which, std::uint16_t crc)
{
    std::uint16_t address = 0;
    if (CRCWordAddress(which, address) != 0)
        return -2;
    std::array<std::uint8_t, 2> bytes{};
    // The CRC is split into two bytes and sent in the array's order after a single address
    // command.
    device_bytes::SetWord(bytes, 0, crc);
    if (SetEEPROMAddress(address) != 0 || WriteEEPROMByte(bytes[0]) != 0)
        return LastError;
    return WriteEEPROMByte(bytes[1]);
}
