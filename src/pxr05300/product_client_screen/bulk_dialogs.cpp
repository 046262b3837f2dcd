/*
 * Turns a pasted column of codes into checked lines, previews them before they are stored, and
 * lets the user pick clients for a copy. splitPasted normalises the lines and settles what can be
 * told without the server, that is a wrong inscription or a repetition. PastePreview receives the
 * lines with their situations already decided, counts them by comparing the situation texts and
 * hands the keys of the found ones to its store function. CopyTargets just collects a choice,
 * which chosen() reads from the check boxes.
 */
#include "product_client_screen/bulk_dialogs.h"

#include "framework/guard.h"
#include "framework/masks.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pxr05300 {

namespace {

// The check digit of `digits` by the weights `first`, `first - 1`, ... wrapping to 9 after 2.
int checkDigit(QStringView digits, int first, bool wrap)
{
    // The CPF base 123456789 with weights 10 to 2 sums to 210; 210 % 11 is 1, below 2, so the
    // digit is 0. With that 0 appended and weights 11 to 2 the sum is 255, the remainder 2 and the
    // digit 9, so 123.456.789-09 is valid.
    int sum = 0;
    int weight = first;
    for (QChar c : digits) {
        sum += (c.unicode() - '0') * weight;
        // With wrap, twelve digits starting at 5 take the weights 5 4 3 2 9 8 7 6 5 4 3 2. Without
        // it the weight just falls, so the caller picks a start that ends at 2.
        weight = weight == 2 && wrap ? 9 : weight - 1;
    }
    const int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
}

bool digitsOnly(QStringView s)
{
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // The empty string is refused, which lets validInscricao call front() after this test.
    return !s.isEmpty();
}

bool inscricaoPunctuation(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('/') || c.isSpace();
}

}  // namespace

QString contagem(qsizetype n) { return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(qlonglong(n)); }

bool validInscricao(const QString& d)
{
    // A repeated digit needs its own test because the arithmetic accepts it: for 11111111111 both
    // remainders are 10 and both check digits 1.
    if (!digitsOnly(d) || (d.size() != 11 && d.size() != 14) || d.count(d.front()) == d.size())
        return false;
    const bool cnpj = d.size() == 14;
    const int n = int(d.size()) - 2;
    const int first = checkDigit(QStringView(d).left(n), cnpj ? 5 : 10, cnpj);
    // The second digit also covers the first check digit, hence one more digit and a start weight
    // one higher.
    const int second = checkDigit(QStringView(d).left(n + 1), cnpj ? 6 : 11, cnpj);
    return first == d[n].unicode() - '0' && second == d[n + 1].unicode() - '0';
}

QList<PastedLine> splitPasted(const QString& pasted, PasteKind kind, const QString& productMask)
{
    QList<PastedLine> out;
    QSet<QString> seen;
    // The two-character line end stands first in the pattern; otherwise a Windows line end would
    // count as two breaks and upset the line numbers.
    const QStringList lines = pasted.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (int i = 0; i < lines.size(); ++i) {
        PastedLine l;
        l.line = i + 1;
        l.text = lines[i].trimmed();
        if (l.text.isEmpty())
            continue;
        l.code = l.text;
        if (kind == PasteKind::Clientes) {
            QString digits;
            bool inscricao = true;
            for (QChar c : l.text) {
                if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                    digits += c;
                else if (!inscricaoPunctuation(c))
                    inscricao = false;
            }
            // "123.456.789-09" becomes 12345678909, while "12-A" and a line of punctuation alone
            // stay as written.
            if (inscricao && !digits.isEmpty()) {
                l.code = digits;
                // Digits of another length are no error: they are looked up as a client code.
                if ((digits.size() == 11 || digits.size() == 14) && !validInscricao(digits))
                    l.kind = PastedLine::Kind::BadInscription;
            }
        } else if (!productMask.isEmpty()) {
            // A code that already carries punctuation is left alone, so the mask is not applied on
            // top of it.
            bool plain = true;
            for (QChar c : l.text)
                plain = plain && c.isLetterOrNumber();
            if (plain)
                l.code = fw::FormatMaskText(productMask, l.text);
        }
        // The normalised codes are compared, so a punctuated and a bare form of one number match.
        // A bad inscription keeps that kind even when it is repeated.
        if (l.kind == PastedLine::Kind::Code && seen.contains(l.code))
            l.kind = PastedLine::Kind::Repeated;
        seen.insert(l.code);
        out << l;
    }
    return out;
}

// ---- PastePreview -----------------------------------------------------------------------------

const QString PastePreview::Found = QStringLiteral("Encontrado");
// These texts also serve as values: the counts and associar() compare PreviewLine::situation with
// them, so callers have to fill it from these constants.
const QString PastePreview::NotFound = QStringLiteral("Não encontrado");
const QString PastePreview::Linked = QStringLiteral("Já associado");
const QString PastePreview::Inactive = QStringLiteral("Cliente inativo");
const QString PastePreview::BadInscription = QStringLiteral("Inscrição inválida");
const QString PastePreview::Repeated = QStringLiteral("Repetido");

PastePreview::PastePreview(QWidget* parent, const QString& heading, PasteKind kind, QList<PreviewLine> lines,
                           std::function<int(const QStringList&)> store)
    : QDialog(parent), m_lines(std::move(lines)), m_store(std::move(store))
{
    setObjectName(QStringLiteral("PastePreview"));
    setWindowTitle(QStringLiteral("Colar códigos"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("lblTitulo"));
    layout->addWidget(title);

    m_table = new QTableWidget(int(m_lines.size()), 4, this);
    m_table->setObjectName(QStringLiteral("tblLinhas"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Linha"),
         kind == PasteKind::Produtos ? QStringLiteral("Código") : QStringLiteral("Inscrição ou código"),
         QStringLiteral("Situação"), QStringLiteral("Nome")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int r = 0; r < m_lines.size(); ++r) {
        const PreviewLine& l = m_lines[r];
        const QString values[] = {QString::number(l.line), l.text, l.situation, l.name};
        for (int c = 0; c < 4; ++c)
            m_table->setItem(r, c, new QTableWidgetItem(values[c]));
    }
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->resizeColumnsToContents();
    layout->addWidget(m_table);

    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("lblContagem"));
    QStringList counts;
    QList<QString> kinds{Found, NotFound, Linked};
    if (kind == PasteKind::Clientes)
        kinds << Inactive << BadInscription;
    kinds << Repeated;
    // In the order of `all` below, which supplies the index. `kinds` cannot: for products Repeated
    // is its fourth entry but the sixth label.
    const QString plural[] = {QStringLiteral("Encontrados"),          QStringLiteral("Não encontrados"),
                              QStringLiteral("Já associados"),        QStringLiteral("Clientes inativos"),
                              QStringLiteral("Inscrições inválidas"), QStringLiteral("Repetidos")};
    const QList<QString> all{Found, NotFound, Linked, Inactive, BadInscription, Repeated};
    int found = 0;
    for (const QString& k : kinds) {
        int n = 0;
        for (const PreviewLine& l : m_lines)
            n += l.situation == k;
        if (k == Found)
            found = n;
        counts << QStringLiteral("%1: %2").arg(plural[all.indexOf(k)], contagem(n));
    }
    m_counts->setText(counts.join(QStringLiteral(" · ")));
    layout->addWidget(m_counts);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("lblResultado"));
    m_result->setText(found > 0 ? QStringLiteral("Associar inclui os %1 encontrados.").arg(contagem(found))
                                : QStringLiteral("Nada a associar."));
    layout->addWidget(m_result);

    // The box's accepted signal is left unconnected, so "Associar" runs the store and the dialog
    // stays open to show the result.
    auto* buttons = new QDialogButtonBox(this);
    m_associar = buttons->addButton(QStringLiteral("Associar"), QDialogButtonBox::AcceptRole);
    m_associar->setObjectName(QStringLiteral("btnAssociar"));
    m_associar->setEnabled(found > 0);
    m_fechar = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    m_fechar->setObjectName(QStringLiteral("btnFechar"));
    layout->addWidget(buttons);
    connect(m_associar, &QPushButton::clicked, this, [this] { fw::guarded([this] { associar(); }); });
    // This button rejects the dialog even after a successful store; the outcome is read from
    // added(), not from the dialog's result code.
    connect(m_fechar, &QPushButton::clicked, this, &QDialog::reject);
    resize(560, 360);
}

QString PastePreview::countsText() const { return m_counts->text(); }

void PastePreview::associar()
{
    QStringList keys;
    for (const PreviewLine& l : m_lines)
        if (l.situation == Found)
            keys << l.key;
    // When the store throws, nothing below runs: m_added stays -1 and the button stays enabled for
    // another try.
    m_added = m_store(keys);
    m_result->setText(m_added == 1 ? QStringLiteral("1 associação incluída.")
                                   : QStringLiteral("%1 associações incluídas.").arg(contagem(m_added)));
    // A second click would send the same keys again.
    m_associar->setEnabled(false);
    m_fechar->setText(QStringLiteral("Fechar"));
    m_fechar->setFocus();
}

// ---- CopyTargets ------------------------------------------------------------------------------

CopyTargets::CopyTargets(QWidget* parent, const QString& heading,
                         const QList<QPair<QString, QString>>& clients)
    : QDialog(parent), m_clients(clients)
{
    setObjectName(QStringLiteral("CopyTargets"));
    setWindowTitle(QStringLiteral("Copiar produtos para…"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(heading, this);
    title->setObjectName(QStringLiteral("lblTitulo"));
    title->setWordWrap(true);
    layout->addWidget(title);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("lstClientes"));
    // Row i of the list is entry i of m_clients. chosen() relies on this, so the list must not be
    // sorted or thinned out.
    for (const auto& [code, shown] : m_clients) {
        auto* item = new QListWidgetItem(shown, m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* all = buttons->addButton(QStringLiteral("Marcar todos"), QDialogButtonBox::ActionRole);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copiar"), QDialogButtonBox::AcceptRole);
    copy->setObjectName(QStringLiteral("btnCopiar"));
    buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // An ActionRole button neither accepts nor rejects, so the user can still clear single clients
    // afterwards.
    connect(all, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setCheckState(Qt::Checked);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(460, 360);
}

// Accepting with nothing checked gives an empty list.
QStringList CopyTargets::chosen() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            out << m_clients[i].first;
    return out;
}

}  // namespace pxr05300
