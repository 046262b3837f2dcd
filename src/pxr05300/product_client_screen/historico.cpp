/*
 * Turns journal rows of product-client associations into readable Portuguese sentences and shows
 * such lines in a modal list. historicoLines builds one line per row, in the answer's order,
 * passing each time through fromUtc. showHistorico only displays the strings it is given, so the
 * caller runs the first and hands its result to the second.
 */
#include "product_client_screen/historico.h"

#include "contracts/associacoes.h"
#include "display/inscricao.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace pxr05300 {

namespace {

namespace as = contracts::associacoes;

// Only the first 19 characters are parsed, so a shortened or absent fraction makes no difference.
// Text that doesn't parse is returned as stored.
QString fromUtc(const QString& stored)
{
    // "YYYY-MM-DD HH:MM:SS.mmm" (PostgreSQL may drop trailing zeros of the fraction)
    QDateTime at = QDateTime::fromString(stored.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid())
        return stored;
    // fromString yields local time; this relabels the same clock reading as UTC without shifting
    // it. Without it toLocalTime would change nothing. At UTC-3, a stored 02:30 shows as 23:30 of
    // the previous day.
    at.setTimeSpec(Qt::UTC);
    return at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

}  // namespace

QStringList historicoLines(const ds::Table& answer, HistoricoDe de)
{
    auto col = [&](const char* name) { return answer.indexOf(name); };
    const int op = col("IDOPERACAO"), user = col("NMUSUARIO"), verif = col("IDUSUVERIF"),
              when = col("DTALTERACAO"), origin = col("IDORIGEM");
    const int code = col(de == HistoricoDe::Cliente ? "CDARVPROD" : "NRINSJURCLIE");
    const int name = col(de == HistoricoDe::Cliente ? "NMPRODUTO" : "NMFANTCLIE");
    const int key = col(de == HistoricoDe::Cliente ? "CDPRODUTO" : "CDCLIENTE");
    auto at = [&](std::size_t r, int c) {
        return QString::fromStdString(std::string(answer.at(r, std::size_t(c))));
    };
    QStringList out;
    for (std::size_t r = 0; r < answer.rowCount(); ++r) {
        // An empty name marks the item as deleted, and its key stands in: key 12 gives "produto 12
        // (excluído)".
        QString what = at(r, name).isEmpty()
            ? QStringLiteral("%1 %2 (excluído)")
                  .arg(de == HistoricoDe::Cliente ? "produto" : "cliente", at(r, key))
            : (de == HistoricoDe::Cliente ? at(r, code)
                                          : display::FormatInscricao(at(r, code), at(r, col("IDTPIJURCLIE"))))
                + " " + at(r, name);
        QString verb = at(r, op) == QLatin1String(as::JournalAdded) ? QStringLiteral("adicionado")
                                                                    : QStringLiteral("removido");
        // Any other origin leaves the verb bare.
        if (at(r, origin) == QLatin1String(as::JournalBulk))
            verb += QStringLiteral(" em lote");
        else if (at(r, origin) == QLatin1String(as::JournalUndo))
            verb += QStringLiteral(" ao desfazer");
        QString who = at(r, user).isEmpty() ? QStringLiteral("usuário não identificado") : at(r, user);
        // The unverified mark needs a name to qualify, so an unidentified user never gets it.
        if (!at(r, user).isEmpty() && at(r, verif) != QLatin1String(as::JournalVerified))
            who += QStringLiteral(" (não verificado)");
        // The four-argument arg substitutes in one pass, so a "%2" inside a name stays literal.
        out << QStringLiteral("%1: %2 por %3 em %4").arg(what, verb, who, fromUtc(at(r, when)));
    }
    if (out.isEmpty())
        out << QStringLiteral("Nenhuma alteração registrada.");
    return out;
}

void showHistorico(QWidget* parent, const QString& whose, const QStringList& lines)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("dlgHistorico"));
    dialog.setWindowTitle(QStringLiteral("Histórico - ") + whose);
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("lstHistorico"));
    list->addItems(lines);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Fechar"));
    // Close has the reject role, so its click arrives as rejected, not accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(560, 360);
    dialog.exec();
}

}  // namespace pxr05300
