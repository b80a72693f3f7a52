/*
 * Tests IniFile, a reader and writer of INI settings files, in a temporary folder. put writes raw
 * bytes to the file and get reads them back, and each test builds a fresh IniFile on that path.
 * Reads ignore case on names, trim blanks and quotes, and fall back to a given default. Writes
 * change only the affected line, add keys at the end of their section and new sections at the end,
 * and keep line ends and foreign bytes. Batch gathers several writes and puts them on disk once,
 * at commit.
 */
#include "app/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using vantrel::IniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("Corvane.ini")); }

    // Truncates first, so each case in a loop starts from exactly these bytes.
    void put(const QByteArray& bytes) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray get() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
};

// A file as a person or the Windows console leaves it: CR LF, comments, odd
// blanks, sections in their own order.
const QByteArray kHandWritten = "; Vantrel settings\r\n"
                                "[ProductInfo]\r\n"
                                "TitleName = Acme Desk \r\n"
                                "LanguageType=1\r\n"
                                "\r\n"
                                "; network below\r\n"
                                "[NetworkSetup]\r\n"
                                "IPaddr=10.0.0.1\r\n";

// Names match ignoring case and outer blanks. Matching double or single quotes are removed and
// keep inner blanks, while an unmatched quote stays. Lines starting with ';' or '#' are comments,
// and "Empty=" gives an empty string, not the default. A line without '=' and a key before any
// section give nothing. Of the two Dup lines the first wins, and the second [productinfo] heading
// is not searched, so Later gives the default.
TEST_F(IniFileTest, ReadsLikeTheProfileCalls) {
    put("stray=before any section\n"
        "[ProductInfo]\n"
        "TitleName =  Acme Desk  \n"
        "Quoted=\"  spaced  \"\n"
        "Single='x'\n"
        "Half=\"open\n"
        ";LanguageType=9\n"
        "#MapType=9\n"
        "Empty=\n"
        "NoEquals\n"
        "Dup=first\n"
        "Dup=second\n"
        "[productinfo]\n"
        "Later=from a second equal section\n"
        "[Other]\n"
        "Dup=other\n");
    IniFile ini(path());
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char* expected;
    };
    const Case cases[] = {
        {u"ProductInfo", u"TitleName", "Acme Desk"},
        {u"PRODUCTINFO", u"titlename", "Acme Desk"},
        {u" ProductInfo ", u" TitleName ", "Acme Desk"},
        {u"ProductInfo", u"Quoted", "  spaced  "},
        {u"ProductInfo", u"Single", "x"},
        {u"ProductInfo", u"Half", "\"open"},
        {u"ProductInfo", u"LanguageType", "<default>"},
        {u"ProductInfo", u"MapType", "<default>"},
        {u"ProductInfo", u"Empty", ""},
        {u"ProductInfo", u"NoEquals", "<default>"},
        {u"ProductInfo", u"Dup", "first"},
        {u"ProductInfo", u"Later", "<default>"},
        {u"Other", u"Dup", "other"},
        {u"Missing", u"Dup", "<default>"},
        {u"ProductInfo", u"stray", "<default>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.key).toStdString());
        EXPECT_EQ(ini.value(c.section, c.key, QStringLiteral("<default>")).toStdString(),
                  c.expected);
    }
}

// A path that does not exist and a path that is a folder both report exists() false and answer
// every read with the default.
TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaults) {
    IniFile missing(dir_.filePath(QStringLiteral("none.ini")));
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.value(u"A", u"b", QStringLiteral("d")), QStringLiteral("d"));

    IniFile folder(dir_.path()); // a directory, not a file
    EXPECT_FALSE(folder.exists());
    EXPECT_EQ(folder.value(u"A", u"b", QStringLiteral("d")), QStringLiteral("d"));
}

// Reads return at most kMaxValueLength characters, yet the file keeps the full value. When the cut
// would split a surrogate pair, its high half goes too: 258 'c' plus the pair gives
// kMaxValueLength - 1 characters when the limit is 259.
TEST_F(IniFileTest, ReadsAreCutTo259Characters) {
    const QString exact(IniFile::kMaxValueLength, u'a');
    const QString longer(IniFile::kMaxValueLength + 41, u'b');
    // A pair whose low half would be the 260th character is dropped whole.
    const QString pairAtEdge = QString(IniFile::kMaxValueLength - 1, u'c') + QStringLiteral("😀z");
    IniFile ini(path());
    ASSERT_TRUE(ini.setValue(u"S", u"exact", exact));
    ASSERT_TRUE(ini.setValue(u"S", u"longer", longer));
    ASSERT_TRUE(ini.setValue(u"S", u"pair", pairAtEdge));

    EXPECT_EQ(ini.value(u"S", u"exact"), exact);
    EXPECT_EQ(ini.value(u"S", u"longer"), longer.left(IniFile::kMaxValueLength));
    EXPECT_EQ(ini.value(u"S", u"pair"), pairAtEdge.left(IniFile::kMaxValueLength - 1));
    // The file itself keeps the whole value, as the profile calls write it.
    EXPECT_TRUE(get().contains(longer.toUtf8()));
}

// Section and key are found regardless of case, but the line keeps its own spelling; only the
// digit changes, and the CR LF ends and the padded TitleName line stay as they were.
TEST_F(IniFileTest, WriteChangesOnlyTheKeyLine) {
    put(kHandWritten);
    IniFile ini(path());
    ASSERT_TRUE(ini.setValue(u"productinfo", u"LANGUAGETYPE", QStringLiteral("2")));
    QByteArray expected = kHandWritten;
    expected.replace("LanguageType=1", "LanguageType=2");
    EXPECT_EQ(get(), expected);
}

// MapType goes after the last key of ProductInfo, before the blank line and comment that follow
// it. UserInfo is appended after a blank line, and the new lines use the file's CR LF ends.
TEST_F(IniFileTest, NewKeyJoinsItsSectionAndNewSectionGoesLast) {
    put(kHandWritten);
    IniFile ini(path());
    ASSERT_TRUE(ini.setValue(u"ProductInfo", u"MapType", QStringLiteral("4")));
    ASSERT_TRUE(ini.setValue(u"UserInfo", u"UserID", QStringLiteral("desk1")));
    const QByteArray expected = "; Vantrel settings\r\n"
                                "[ProductInfo]\r\n"
                                "TitleName = Acme Desk \r\n"
                                "LanguageType=1\r\n"
                                "MapType=4\r\n"
                                "\r\n"
                                "; network below\r\n"
                                "[NetworkSetup]\r\n"
                                "IPaddr=10.0.0.1\r\n"
                                "\r\n"
                                "[UserInfo]\r\n"
                                "UserID=desk1\r\n";
    EXPECT_EQ(get(), expected);
    EXPECT_EQ(ini.value(u"UserInfo", u"UserID"), QStringLiteral("desk1"));
}

// With no file, the first write creates one with LF ends, no leading blank line, and the value
// stored as UTF-8.
TEST_F(IniFileTest, FirstWriteCreatesTheFile) {
    IniFile ini(path());
    ASSERT_TRUE(ini.setValue(u"ProductInfo", u"TitleName", QStringLiteral("调度台")));
    EXPECT_EQ(get(), QByteArray("[ProductInfo]\nTitleName=调度台\n"));
}

// A final line without a line end gets one before the new key is appended after it.
TEST_F(IniFileTest, LastLineWithoutLineEndIsCompleted) {
    put("[A]\nx=1");
    IniFile ini(path());
    ASSERT_TRUE(ini.setValue(u"A", u"y", QStringLiteral("2")));
    EXPECT_EQ(get(), QByteArray("[A]\nx=1\ny=2\n"));
}

TEST_F(IniFileTest, LastLineEndedByALoneCarriageReturnReadsTheSameAfterAWrite) {
    // Found by fuzz_ini: the value kept its CR until a write completed the line.
    put("[A]\r\nx=1\r");
    IniFile ini(path());
    EXPECT_EQ(ini.value(u"A", u"x"), "1");
    ASSERT_TRUE(ini.setValue(u"B", u"y", QStringLiteral("2")));
    EXPECT_EQ(ini.value(u"A", u"x"), "1");
    EXPECT_EQ(get(), QByteArray("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"));
    ASSERT_TRUE(ini.setValue(u"A", u"x", QStringLiteral("3")));
    EXPECT_EQ(ini.value(u"A", u"x"), "3");

    // Found by fuzz_ini too: two CRs at the end of a file whose other lines end
    // in LF. The first belongs to the value; a write into another section must
    // not turn the pair into one CR LF and take it away.
    put("[A]\nt=0\n[B]\nx=1\r\r");
    IniFile again(path());
    // Here the first CR belongs to the value, giving "1\r". After both writes the line ends in
    // "\r\r\n", so it still reads "1\r", and the new key uses the file's LF ends.
    EXPECT_EQ(again.value(u"B", u"x"), "1\r");
    ASSERT_TRUE(again.setValue(u"A", u"t", QStringLiteral("2")));
    EXPECT_EQ(again.value(u"B", u"x"), "1\r");
    ASSERT_TRUE(again.setValue(u"A", u"new", QStringLiteral("3")));
    EXPECT_EQ(again.value(u"B", u"x"), "1\r");
    EXPECT_EQ(get(), QByteArray("[A]\nt=2\nnew=3\n[B]\nx=1\r\r\n"));
}

// Bytes that are not valid UTF-8, a mark in mid-file and a control byte must all come back
// unchanged; only k=v changes, and the leading mark is kept.
TEST_F(IniFileTest, UnrelatedBytesSurviveEvenWhenNotUtf8) {
    const QByteArray odd = "[A]\nlegacy=\xC7\xE5\xB5\xC0\n\xEF\xBB\xBF junk \x01\n[B]\nk=v\n";
    put(QByteArray("\xEF\xBB\xBF") + odd);
    IniFile ini(path());
    ASSERT_TRUE(ini.setValue(u"B", u"k", QStringLiteral("w")));
    QByteArray expected = QByteArray("\xEF\xBB\xBF") + odd;
    expected.replace("k=v", "k=w");
    EXPECT_EQ(get(), expected);
}

// A file with a UTF-16 little-endian mark is decoded for reading, and the first write saves it as
// UTF-8 without a mark, keeping its CR LF ends.
TEST_F(IniFileTest, Utf16FileIsReadAndRewrittenAsUtf8) {
    const QString content = QStringLiteral("[ProductInfo]\r\nTitleName=調度台\r\n");
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(content.utf16()), content.size() * 2);
    put(bytes);
    IniFile ini(path());
    EXPECT_EQ(ini.value(u"ProductInfo", u"TitleName"), QStringLiteral("調度台"));
    ASSERT_TRUE(ini.setValue(u"ProductInfo", u"LanguageType", QStringLiteral("3")));
    EXPECT_EQ(get(), (content + QStringLiteral("LanguageType=3\r\n")).toUtf8());
}

// Byte-order marks beyond the file's own are characters: a line that starts
// with one is not a section, before a write or after it.
TEST_F(IniFileTest, StrayByteOrderMarksReadTheSameBeforeAndAfterAWrite) {
    // Writes each unit low byte first, so the bytes are little-endian whatever the host's byte
    // order.
    const auto utf16 = [](const QString& text) {
        QByteArray bytes("\xFF\xFE");
        for (QChar c : text) {
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
        return bytes;
    };
    const QString body = QStringLiteral("[ProductInfo]\nLanguageType=1\n");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* languageType; // what a read gives, before and after
    };
    // Only the first case has a single leading mark. In each of the others an extra FEFF, FFFE or
    // UTF-8 mark starts the [ProductInfo] line, so the default "-" is expected both before and
    // after the write.
    const Case cases[] = {
        {"UTF-16", utf16(body), "1"},
        {"UTF-16, text begins with FEFF", utf16(QChar(0xFEFF) + body), "-"},
        {"UTF-16, text begins with FEFF FEFF", utf16(QString(2, QChar(0xFEFF)) + body), "-"},
        {"UTF-16, text begins with FFFE", utf16(QChar(0xFFFE) + body), "-"},
        {"UTF-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + body.toUtf8(), "-"},
        {"mark inside the file", "[Other]\n\xEF\xBB\xBF" + body.toUtf8(), "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.bytes);
        IniFile ini(path());
        EXPECT_EQ(ini.value(u"ProductInfo", u"LanguageType", QStringLiteral("-")),
                  QLatin1String(c.languageType));
        ASSERT_TRUE(ini.setValue(u"ProductInfo", u"TitleName", QStringLiteral("Desk")));
        EXPECT_EQ(ini.value(u"ProductInfo", u"LanguageType", QStringLiteral("-")),
                  QLatin1String(c.languageType));
        EXPECT_EQ(ini.value(u"ProductInfo", u"TitleName"), QStringLiteral("Desk"));
    }
}

// Each case must fail with an error text and leave the file byte for byte. The refused inputs are
// values holding CR, LF or NUL; section names that are empty or contain ']'; and keys that are
// empty, contain '=' or start with ';'. In the first case the line breaks would otherwise start a
// NetworkSetup section with its own IPaddr.
TEST_F(IniFileTest, RefusesWhatWouldBreakTheLineStructure) {
    put(kHandWritten);
    IniFile ini(path());
    struct Case {
        const char16_t* section;
        const char16_t* key;
        QString value;
    };
    const Case cases[] = {
        {u"UserInfo", u"UserID", QStringLiteral("x\r\n[NetworkSetup]\r\nIPaddr=6.6.6.6")},
        {u"UserInfo", u"UserID", QStringLiteral("a\nb")},
        {u"UserInfo", u"UserID", QString(QChar(0))},
        {u"User]Info", u"UserID", QStringLiteral("v")},
        {u"", u"UserID", QStringLiteral("v")},
        {u"UserInfo", u"User=ID", QStringLiteral("v")},
        {u"UserInfo", u";UserID", QStringLiteral("v")},
        {u"UserInfo", u"", QStringLiteral("v")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ini.setValue(c.section, c.key, c.value));
        EXPECT_FALSE(ini.errorString().isEmpty());
    }
    EXPECT_EQ(get(), kHandWritten);
}

// Saving into a folder that does not exist fails with an error text and leaves no file at the
// path.
TEST_F(IniFileTest, WriteFailuresLeaveNoFileAndSayWhy) {
    IniFile nowhere(dir_.filePath(QStringLiteral("no/such/dir/Corvane.ini")));
    EXPECT_FALSE(nowhere.setValue(u"A", u"b", QStringLiteral("c")));
    EXPECT_FALSE(nowhere.errorString().isEmpty());
    EXPECT_FALSE(QFile::exists(nowhere.path()));
}

// One byte over kMaxFileSize makes the file unreadable as settings: reads give the default, and a
// write fails without changing the file's size.
TEST_F(IniFileTest, OversizedFileIsNeitherReadNorRewritten) {
    QByteArray big = "[A]\nk=v\n";
    big.append(QByteArray(IniFile::kMaxFileSize, ';'));
    put(big);
    IniFile ini(path());
    EXPECT_EQ(ini.value(u"A", u"k", QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_FALSE(ini.setValue(u"A", u"k", QStringLiteral("w")));
    EXPECT_EQ(get().size(), big.size());

    // A device that never ends (a mistyped --config) is bounded the same way.
    IniFile endless(QStringLiteral("/dev/zero"));
    EXPECT_EQ(endless.value(u"A", u"k", QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_FALSE(endless.setValue(u"A", u"k", QStringLiteral("w")));
}

// Five writes, each replacing the file, leave exactly one entry; Hidden makes sure that dot-named
// helper files would be counted too.
TEST_F(IniFileTest, NoTemporaryFilesAreLeftBehind) {
    IniFile ini(path());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ini.setValue(u"A", u"k", QString::number(i)));
    }
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Corvane.ini")});
}

// Gives 0 when stat fails, so a missing file compares unequal to any existing file's inode.
ino_t inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A Batch reads its own pending values but leaves the disk alone until commit, and the commit
// swaps in a new file with a new inode. A later write of the same text keeps that inode, and a
// batch destroyed without commit discards its writes.
TEST_F(IniFileTest, BatchSeesItsOwnWritesAndCommitsOnce) {
    put(kHandWritten);
    IniFile ini(path());
    const ino_t before = inode(path());
    {
        IniFile::Batch batch(ini);
        EXPECT_TRUE(batch.existed());
        ASSERT_TRUE(batch.setValue(u"ProductInfo", u"MapType", QStringLiteral("3")));
        ASSERT_TRUE(batch.setValue(u"UserInfo", u"UserID", QStringLiteral("d")));
        EXPECT_EQ(batch.value(u"productinfo", u"maptype"), QStringLiteral("3"));
        EXPECT_EQ(get(), kHandWritten); // nothing on disk before commit
        ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(ini.value(u"UserInfo", u"UserID"), QStringLiteral("d"));
    EXPECT_NE(inode(path()), before); // replaced, not rewritten in place

    // Writing what the file already holds does not touch it.
    const ino_t replaced = inode(path());
    ASSERT_TRUE(ini.setValue(u"ProductInfo", u"MapType", QStringLiteral("3")));
    EXPECT_EQ(inode(path()), replaced);

    // A batch that is never committed changes nothing.
    {
        IniFile::Batch batch(ini);
        ASSERT_TRUE(batch.setValue(u"ProductInfo", u"MapType", QStringLiteral("9")));
    }
    EXPECT_EQ(ini.value(u"ProductInfo", u"MapType"), QStringLiteral("3"));
}

} // namespace

// Which lines give no value, by number from 1: blank lines, comments, sections
// and keys inside a section are read; anything else is not.
TEST_F(IniFileTest, NamesTheLinesThatGiveNoValue) {
    struct Case {
        const char* what;
        QByteArray content;
        QList<int> unreadable;
    } cases[] = {
        {"hand-written", kHandWritten, {}},
        {"nothing but garbage", "garbage\r\n\x01\x02\xff\r\n%%%%\r\n", {1, 2, 3}},
        {"keys before any section", "IPaddr=10.0.0.1\n[NetworkSetup]\nIPaddr=10.0.0.2\n", {1}},
        {"a line without a key", "[ProductInfo]\n=1\nLanguageType=1\nno equals sign\n", {2, 4}},
        {"UTF-16 with garbage", QByteArray("\xFF\xFE[\0S\0]\0\n\0x\0\n\0", 14), {2}},
        {"no file", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first gives the "no file" case a missing file, and every other case a
        // fresh start.
        QFile::remove(path());
        if (!c.content.isEmpty()) {
            put(c.content);
        }
        IniFile ini(path());
        EXPECT_EQ(ini.unreadableLines(), c.unreadable);
        IniFile::Batch batch(ini);
        // A Batch built on the same file must report the same lines as the IniFile it came from.
        EXPECT_EQ(batch.unreadableLines(), c.unreadable);
    }
}
