/*
 * Writes the rows a grid shows to a CSV or XLSX file. ExportarLista() asks for the path, takes the
 * format from its ending and calls exportGrid(), which reads the model in blocks and passes the
 * visible cells to a Writer. CsvWriter collects text for a QSaveFile; XlsxWriter drives
 * libxlsxwriter on a temporary file. A writer expects the titles as row 0, then the rows in rising
 * order, each cell in column order and each row closed by endRow(), and last finish(). Only
 * finish() replaces the target, so a cancel leaves an existing file as it was.
 */
#include "framework/grid_export.h"

#include "dataset/errors.h"
#include "framework/dbgrid.h"
#include "framework/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

namespace {

// Serves both as the block size read from the model and as the CSV writer's flush interval: 1200
// rows are read as 0 to 500, 500 to 1000 and 1000 to 1200.
constexpr int kRowsPerStep = 500;

[[noreturn]] void writeFailed(const QString& path, const QString& reason)
{
    throw ds::Error(QStringLiteral("Não foi possível gravar o arquivo %1: %2")
                        .arg(QDir::toNativeSeparators(path), reason)
                        .toStdString());
}

// Where a file goes: cells row by row (row 0 the titles), then finish() or, on a cancel or a
// failure, nothing more (the destructor drops what was written).
class Writer {
public:
    virtual ~Writer() = default;
    virtual void cell(int row, int col, std::string_view text) = 0;
    virtual void endRow(int row) = 0;
    virtual void finish() = 0;
};

class CsvWriter : public Writer {
public:
    explicit CsvWriter(const QString& path) : m_path(path), m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly))
            writeFailed(m_path, m_file.errorString());
        // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of
        // accented text. It waits in the buffer and leaves with the first flush.
        m_out = "\xEF\xBB\xBF";
    }
    ~CsvWriter() override
    {
        // After a commit the file is closed and this does nothing; still open, it means that
        // finish() was not completed, and the target stays untouched.
        if (m_file.isOpen())
            m_file.cancelWriting();
    }

    void cell(int, int col, std::string_view text) override
    {
        // Comes before the test for empty text, so an empty cell still holds its place: a, nothing
        // and b give "a;;b".
        if (col > 0)
            m_out.push_back(';');
        if (text.empty())
            return;
        // Digits alone are written as a formula yielding text, so 00123 becomes ="00123" and a
        // spreadsheet keeps the zeros and long codes. Empty text must have been handled already,
        // since it would pass this test as well.
        if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            m_out.append("=\"").append(text).append("\"");
            return;
        }
        // A spreadsheet would read text with such a first character as a formula; the apostrophe
        // put before it makes it plain text. The test covers every cell, so -5 becomes '-5.
        const bool formula = std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
        const bool quoted = text.find_first_of(";\"\r\n") != std::string_view::npos;
        if (quoted)
            m_out.push_back('"');
        if (formula)
            m_out.push_back('\'');
        // Inner quotes are doubled, and since a quote always sets quoted, this happens only inside
        // a quoted field: a"b;c becomes "a""b;c".
        for (char c : text) {
            if (c == '"')
                m_out.push_back('"');
            m_out.push_back(c);
        }
        if (quoted)
            m_out.push_back('"');
    }
    void endRow(int row) override
    {
        m_out.append("\r\n");
        // Row 0 flushes at once, then rows 500, 1000 and so on, which keeps the buffer small for
        // long lists. finish() writes the remainder.
        if (row % kRowsPerStep == 0)
            flush();
    }
    void finish() override
    {
        flush();
        if (!m_file.commit())
            writeFailed(m_path, m_file.errorString());
    }

private:
    void flush()
    {
        // A short write counts as a failure too, so a full disk is reported and not turned into a
        // truncated file.
        if (m_file.write(m_out.data(), static_cast<qint64>(m_out.size()))
            != static_cast<qint64>(m_out.size()))
            writeFailed(m_path, m_file.errorString());
        m_out.clear();
    }
    QString m_path;
    QSaveFile m_file;
    std::string m_out;
};

class XlsxWriter : public Writer {
public:
    explicit XlsxWriter(const QString& path) : m_path(path)
    {
        // Written beside the target under a name of its own, moved over it once complete.
        QTemporaryFile place(QFileInfo(path).absoluteDir().filePath(QStringLiteral(".exportar-XXXXXX.xlsx")));
        // The temporary file only reserves a unique name. It must outlive this object, because the
        // library opens the path again; ~XlsxWriter() removes it.
        place.setAutoRemove(false);
        if (!place.open())
            writeFailed(m_path, place.errorString());
        m_temp = place.fileName().toStdString();
        place.close();
        lxw_workbook_options options{};
        // In this mode the library cannot go back to a row already passed, so the cells must
        // arrive in rising row order, as exportGrid() delivers them.
        options.constant_memory = LXW_TRUE;  // rows go to the file as they come
        // Lifts the 4 GB limit of the plain zip format for very long lists.
        options.use_zip64 = LXW_TRUE;
        m_book = workbook_new_opt(m_temp.c_str(), &options);
        if (!m_book)
            writeFailed(m_path, QStringLiteral("a planilha não pôde ser criada"));
        m_sheet = workbook_add_worksheet(m_book, "Lista");
        m_bold = workbook_add_format(m_book);
        format_set_bold(m_bold);
    }
    ~XlsxWriter() override
    {
        // Reached with an open book after a cancel or a failure. Closing is what frees the
        // workbook, even though the file it writes is removed right after.
        if (m_book)
            workbook_close(m_book);
        std::error_code ignored;
        // After a successful finish() the name no longer exists and nothing happens. The error
        // code form keeps a failure from throwing out of the destructor.
        std::filesystem::remove(m_temp, ignored);
    }

    void cell(int row, int col, std::string_view text) override
    {
        // Cells are addressed by row and column, so a skipped one leaves no gap to fill, unlike in
        // the CSV.
        if (text.empty())
            return;
        // The library needs a terminated string, which a string_view does not promise.
        m_text.assign(text);
        // Everything is written as text, so codes keep their leading zeros. Text over the format's
        // limit of 32,767 characters returns an error and ends the export.
        const lxw_error e =
            worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                   m_text.c_str(), row == 0 ? m_bold : nullptr);
        if (e != LXW_NO_ERROR)
            writeFailed(m_path, QString::fromUtf8(lxw_strerror(e)));
    }
    void endRow(int) override {}
    void finish() override
    {
        const lxw_error e = workbook_close(m_book);
        // workbook_close() frees the book even when it reports an error, so the pointer is cleared
        // before the check; otherwise the destructor would close it a second time.
        m_book = nullptr;
        if (e != LXW_NO_ERROR)
            writeFailed(m_path, QString::fromUtf8(lxw_strerror(e)));
        std::error_code error;
        std::filesystem::rename(m_temp, m_path.toStdString(), error);  // replaces the old file at once
        if (error)
            writeFailed(m_path, QString::fromStdString(error.message()));
    }

private:
    QString m_path;
    std::string m_temp;
    std::string m_text;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_bold = nullptr;
};

}  // namespace

ExportResult exportGrid(const DBGrid& grid, const QString& path, QWidget* parent, ExportFormat format)
{
    const RecordSetModel* model = grid.recordSetModel();
    const int rows = model->rowCount();
    // Checked before a writer exists, so a refused list creates no file.
    if (format == ExportFormat::Xlsx && rows > kXlsxMaxRows) {
        const QLocale br(QLocale::Portuguese, QLocale::Brazil);
        throw ds::Error(QStringLiteral("A lista tem %1 linhas e uma planilha XLSX comporta no máximo %2: "
                                       "exporte-a como CSV.")
                            .arg(br.toString(rows), br.toString(kXlsxMaxRows))
                            .toStdString());
    }
    std::vector<int> columns;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (!grid.isColumnHidden(c))
            columns.push_back(c);
    }
    // The inverse of columns: from model column to file column, -1 for hidden ones. With column 1
    // of four hidden, columns is {0, 2, 3} and place is {0, -1, 1, 2}.
    std::vector<int> place(static_cast<std::size_t>(model->columnCount()), -1);
    for (std::size_t i = 0; i < columns.size(); ++i)
        place[static_cast<std::size_t>(columns[i])] = static_cast<int>(i);

    // Owned here, so leaving by return or exception destroys the writer and with it the unfinished
    // output.
    std::unique_ptr<Writer> out;
    if (format == ExportFormat::Xlsx)
        out = std::make_unique<XlsxWriter>(path);
    else
        out = std::make_unique<CsvWriter>(path);

    for (std::size_t i = 0; i < columns.size(); ++i) {
        const GridColumn& column = grid.gridColumn(columns[i]);
        // A column shown without a title still gets one in the file: the field's display label, or
        // the field name when the model has no such field.
        QString title = column.titleBlank ? QString() : column.caption;
        if (title.isEmpty())
            title = model->field(columns[i])
                ? QString::fromStdString(model->field(columns[i])->displayLabel())
                : column.fieldName;
        out->cell(0, static_cast<int>(i), title.toStdString());
    }
    out->endRow(0);

    std::unique_ptr<QProgressDialog> progress;
    if (rows >= kExportProgressRows) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Exportando a lista..."),
                                                     QStringLiteral("Cancelar"), 0, rows, parent);
        progress->setObjectName(QStringLiteral("dlgExportando"));
        progress->setWindowTitle(QStringLiteral("Exportar"));
        // Blocks input to the other windows while setValue() runs the event loop, so the user
        // cannot change the list in the middle of the export.
        progress->setWindowModality(Qt::ApplicationModal);
        progress->setMinimumDuration(0);
        // Without these two, reaching the last row would reset and hide the dialog while finish()
        // is still to come.
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setValue(0);
    }
    // Looks up once which visible columns convert their text for export, leaving a plain index
    // access for each cell.
    std::vector<const GridColumn*> mapped(static_cast<std::size_t>(model->columnCount()), nullptr);
    for (int c : columns)
        if (grid.gridColumn(c).exportText)
            mapped[static_cast<std::size_t>(c)] = &grid.gridColumn(c);
    const int last = static_cast<int>(columns.size()) - 1;
    for (int from = 0; from < rows; from += kRowsPerStep) {
        const int to = std::min(rows, from + kRowsPerStep);
        // Relies on shownTexts() giving the cells row by row in column order: the last visible
        // column closes the row, so nothing of that row may follow it.
        model->shownTexts(from, to, [&](int row, int col, std::string_view text) {
            const int at = place[static_cast<std::size_t>(col)];
            if (at < 0)
                return;
            // Data rows are shifted by one because row 0 holds the titles.
            if (const GridColumn* m = mapped[static_cast<std::size_t>(col)])
                out->cell(row + 1, at, m->exportText(text));
            else
                out->cell(row + 1, at, text);
            if (at == last)
                out->endRow(row + 1);
        });
        if (progress) {
            progress->setValue(to);  // runs the event loop: the window repaints, Cancelar answers
            if (progress->wasCanceled())
                return ExportResult::Cancelled;  // the writer drops the partial file
        }
    }
    out->finish();
    return ExportResult::Written;
}

bool ExportarLista(const DBGrid& grid, QWidget* parent, const QString& suggestedName, QString* writtenPath)
{
    const QString path = SaveFileName(
        parent, QStringLiteral("Exportar"), suggestedName,
        QStringLiteral("Arquivo CSV (*.csv);;Pasta de trabalho do Excel (*.xlsx)"), QStringLiteral("csv"));
    if (path.isEmpty())
        return false;
    // The ending alone decides, in any letter case: "LISTA.XLSX" gives a workbook, every other
    // name a CSV.
    const ExportFormat format =
        path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? ExportFormat::Xlsx : ExportFormat::Csv;
    if (exportGrid(grid, path, parent, format) != ExportResult::Written)
        return false;
    // Filled in only after a complete export; callers that do not need the path may pass null.
    if (writtenPath)
        *writtenPath = path;
    return true;
}

}  // namespace fw
