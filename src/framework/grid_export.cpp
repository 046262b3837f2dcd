#include "framework/grid_export.h"

#include "dataset/errors.h"
#include "framework/dbgrid.h"
#include "framework/dialogs.h"

#include <QDir>
#include <QProgressDialog>
#include <QSaveFile>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

namespace {

constexpr int kRowsPerStep = 500;

void appendCell(std::string& out, std::string_view text)
{
    if (text.empty())
        return;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        out.append("=\"").append(text).append("\"");
        return;
    }
    const bool formula = text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@';
    const bool quoted = text.find_first_of(";\"\r\n") != std::string_view::npos;
    if (quoted)
        out.push_back('"');
    if (formula)
        out.push_back('\'');
    for (char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    if (quoted)
        out.push_back('"');
}

[[noreturn]] void writeFailed(const QString& path, const QString& reason)
{
    throw ds::Error(QStringLiteral("Não foi possível gravar o arquivo %1: %2")
                        .arg(QDir::toNativeSeparators(path), reason)
                        .toStdString());
}

}  // namespace

ExportResult exportGridCsv(const DBGrid& grid, const QString& path, QWidget* parent)
{
    const RecordSetModel* model = grid.recordSetModel();
    std::vector<int> columns;
    for (int c = 0; c < model->columnCount(); ++c) {
        if (!grid.isColumnHidden(c))
            columns.push_back(c);
    }
    std::vector<int> place(static_cast<std::size_t>(model->columnCount()), -1);
    for (std::size_t i = 0; i < columns.size(); ++i)
        place[static_cast<std::size_t>(columns[i])] = static_cast<int>(i);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        writeFailed(path, file.errorString());

    std::string out = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            out.push_back(';');
        // A title left blank on screen (a glyph column) is named by its field's label.
        const GridColumn& column = grid.gridColumn(columns[i]);
        QString title = column.titleBlank ? QString() : column.caption;
        if (title.isEmpty())
            title = model->field(columns[i])
                ? QString::fromStdString(model->field(columns[i])->displayLabel())
                : column.fieldName;
        appendCell(out, title.toStdString());
    }
    out.append("\r\n");

    const int rows = model->rowCount();
    std::unique_ptr<QProgressDialog> progress;
    if (rows >= kExportProgressRows) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Exportando a lista..."),
                                                     QStringLiteral("Cancelar"), 0, rows, parent);
        progress->setObjectName(QStringLiteral("dlgExportando"));
        progress->setWindowTitle(QStringLiteral("Exportar"));
        progress->setWindowModality(Qt::ApplicationModal);
        progress->setMinimumDuration(0);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->setValue(0);
    }
    for (int from = 0; from < rows; from += kRowsPerStep) {
        const int to = std::min(rows, from + kRowsPerStep);
        model->shownTexts(from, to, [&](int, int col, std::string_view text) {
            const int at = place[static_cast<std::size_t>(col)];
            if (at < 0)
                return;
            if (at > 0)
                out.push_back(';');
            appendCell(out, text);
            if (at == static_cast<int>(columns.size()) - 1)
                out.append("\r\n");
        });
        if (file.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()))
            writeFailed(path, file.errorString());
        out.clear();
        if (progress) {
            progress->setValue(to);  // runs the event loop: the window repaints, Cancelar answers
            if (progress->wasCanceled()) {
                file.cancelWriting();
                return ExportResult::Cancelled;
            }
        }
    }
    if (!out.empty()
        && file.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()))
        writeFailed(path, file.errorString());
    if (!file.commit())
        writeFailed(path, file.errorString());
    return ExportResult::Written;
}

bool ExportarLista(const DBGrid& grid, QWidget* parent, const QString& suggestedName)
{
    const QString path = SaveFileName(parent, QStringLiteral("Exportar"), suggestedName,
                                      QStringLiteral("Arquivo CSV (*.csv)"), QStringLiteral("csv"));
    if (path.isEmpty())
        return false;
    return exportGridCsv(grid, path, parent) == ExportResult::Written;
}

}  // namespace fw
