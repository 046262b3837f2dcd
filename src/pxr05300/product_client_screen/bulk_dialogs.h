#pragma once
// The dialogs of the screen's work on many associations at once, and the reading of pasted codes.
//
//   splitPasted       a pasted column of codes (one a line, as copied from a spreadsheet or an
//                     e-mail) into its lines: blank lines dropped, the rest trimmed, inscriptions
//                     checked, repetitions marked
//   PastePreview      "Colar códigos": each line with its situation and the counts; "Associar"
//                     stores the found ones that are not yet associated through the store given,
//                     then tells how many were added; "Fechar"/"Cancelar" closes
//   CopyTargets       "Copiar produtos para…": the filtered clients with check boxes
//
// Texts are the user's: Brazilian Portuguese.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace pxr05300 {

// Whether `digits` (digits only) is a CNPJ (14 digits) or CPF (11 digits) whose check digits are
// right; a number of one repeated digit is not.
bool validInscricao(const QString& digits);

// `n` as the screen writes counts: with the Brazilian thousands separator ("20.000").
QString contagem(qsizetype n);

// What is pasted: product codes (CDARVPROD) or client inscriptions / codes.
enum class PasteKind { Produtos, Clientes };

struct PastedLine {
    enum class Kind {
        Code,            // to be looked up: `code`
        BadInscription,  // 11 or 14 digits failing the CNPJ/CPF check: never sent
        Repeated,        // the same code as an earlier line
    };
    int line = 0;  // 1-based line of the pasted text
    QString text;  // as pasted, trimmed
    QString code;  // what is looked up
    Kind kind = Kind::Code;
};

// Splits `pasted` into its non-blank lines. Clients: a line whose characters are digits and the
// punctuation of an inscription (". - /" and blanks) is its digits, checked when it has 11 or
// 14 of them; any other line is a client code as written. Products: the code as written; with a
// non-empty `productMask` a code of letters and digits only is given the mask's punctuation
// (FormatMaskText).
QList<PastedLine> splitPasted(const QString& pasted, PasteKind kind, const QString& productMask = {});

// One line of the preview.
struct PreviewLine {
    int line = 0;
    QString text;       // as pasted
    QString situation;  // one of PastePreview's situation texts
    QString name;       // the product's or client's name when found
    QString key;        // CDPRODUTO / CDCLIENTE when found
};

class PastePreview : public QDialog {
    Q_OBJECT
public:
    // Situations shown per line, and the counts' labels in the order shown.
    static const QString Found, NotFound, Linked, Inactive, BadInscription, Repeated;

    // `store` receives the keys of the lines found (not yet associated), in line order, and
    // returns how many it added; it throws to refuse (the failure is shown by the general error
    // display and the dialog stays open, nothing added).
    PastePreview(QWidget* parent, const QString& heading, PasteKind kind, QList<PreviewLine> lines,
                 std::function<int(const QStringList& keys)> store);

    // "Encontrados: 2 · Não encontrados: 1 · ..." as shown.
    QString countsText() const;
    // How many the store added; -1 before (or without) "Associar".
    int added() const noexcept { return m_added; }

private:
    void associar();

    QList<PreviewLine> m_lines;
    std::function<int(const QStringList&)> m_store;
    QTableWidget* m_table;
    QLabel* m_counts;
    QLabel* m_result;
    QPushButton* m_associar;
    QPushButton* m_fechar;
    int m_added = -1;
};

// The clients to copy products to. `clients` are (CDCLIENTE, text shown) pairs, in list order.
class CopyTargets : public QDialog {
    Q_OBJECT
public:
    CopyTargets(QWidget* parent, const QString& heading, const QList<QPair<QString, QString>>& clients);
    // The codes of the clients checked, in list order.
    QStringList chosen() const;

private:
    QListWidget* m_list;
    QList<QPair<QString, QString>> m_clients;
};

}  // namespace pxr05300
