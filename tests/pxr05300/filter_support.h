#pragma once
// What the filter dialog's tests share: their fixture (a server database of its own, apart
// from the screen tests') and the moves a person makes on the dialog. The module's folder is on
// the include path (the filter state and the screen's members).

#include "screen_harness.h"

#include "client_filter_dialog/filtro.h"
#include "framework/module_api.h"
#include "product_client_screen/frm_produto_cliente.h"
#include "support/gui_driver.h"

#include <QApplication>
#include <QLibrary>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace testpxr {

// Six active clients, each criterion's code picking a subset of its own, and one inactive
// client that matches every criterion. Ordered by trade name: Alfa F1, Beta F2, Delta F4,
// Eco F5, Gama F3, Zeta F6. "IND" is both a segment and an origin; the country "105" lies inside
// "1058" and "BA" is a state of two countries; lines of business have an internal code ("1")
// and a visible one ("01.01").
inline constexpr const char kFilterFixture[] = R"SQL(
INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES ('1058', 'Brasil'), ('0639', 'Argentina'), ('105', 'Outro');
INSERT INTO ESTADO (CDPAIS, SGESTADO, NMESTADO) VALUES
  ('1058', 'BA', 'Bahia'), ('1058', 'SP', 'São Paulo'), ('0639', 'BA', 'Buenos Aires'), ('105', 'XX', 'Xis');
INSERT INTO MUNICIPIO (CDPAIS, SGESTADO, CDMUNICIPIO, NMMUNICIPIO) VALUES
  ('1058', 'BA', '0001', 'Salvador'), ('1058', 'SP', '0001', 'São Paulo'), ('1058', 'SP', '0002', 'Campinas'),
  ('0639', 'BA', '0001', 'La Plata'), ('105', 'XX', '0001', 'Xis');
INSERT INTO ATIVCLIENTE (CDATIVCLI, CDARVATIVCLI, DSATIVCLI) VALUES ('1', '01.01', 'Comércio'), ('2', '01.02', 'Serviços');
INSERT INTO SEGMERCADO (CDSEGMER, DSSEGMER) VALUES ('IND', 'Indústria'), ('VAR', 'Varejo');
INSERT INTO MODODIVULG (CDMODODIVULG, NMMODODIVULG) VALUES ('IND', 'Indicação'), ('FEI', 'Feira');
INSERT INTO QUALIFICACAO (CDQUALIF, DSQUALIF) VALUES ('A', 'Ouro'), ('B', 'Prata');
INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR) VALUES ('OP1', 'Ana'), ('OP2', 'Bruno');
INSERT INTO CLIENTE (CDCLIENTE, NMFANTCLIE, NRINSJURCLIE, IDTPIJURCLIE, IDCLIEATIV, CDPAIS, SGESTADO,
                     CDMUNICIPIO, CDATIVCLI, CDSEGMER, CDMODODIVULG, CDQUALIF, CDOPERADOR, DTCLIEDESDE) VALUES
  ('F1', 'Alfa', '11222333000181', 'J', 'S', '1058', 'BA', '0001', '1', 'IND', 'FEI', 'A', 'OP1', '2020-01-01'),
  ('F2', 'Beta', '22333444000150', 'J', 'S', '1058', 'SP', '0001', '2', 'VAR', 'IND', 'A', 'OP2', '2020-06-15'),
  ('F3', 'Gama', '12345678909', 'F', 'S', '1058', 'SP', '0002', '1', 'VAR', 'FEI', 'B', 'OP1', '2021-03-10'),
  ('F4', 'Delta', '33444555000120', 'J', 'S', '0639', 'BA', '0001', '2', 'IND', 'IND', 'B', 'OP1', '2020-12-31'),
  ('F5', 'Eco', '44555666000110', 'J', 'S', '105', 'XX', '0001', '1', 'IND', 'IND', 'A', 'OP2', '2019-05-05'),
  ('F6', 'Zeta', '98765432100', 'F', 'S', '1058', 'BA', '0001', '2', 'VAR', 'FEI', 'B', 'OP2', '2022-01-01'),
  ('F9', 'Inativo', '55666777000100', 'J', 'N', '1058', 'BA', '0001', '1', 'IND', 'IND', 'A', 'OP1', '2020-06-15');
INSERT INTO PRODUTO (CDPRODUTO, CDARVPROD, NMPRODUTO) VALUES ('P1', '100', 'Parafuso'), ('P2', '200', 'Porca');
INSERT INTO PRODUTOCLIENTE (CDCLIENTE, CDPRODUTO) VALUES ('F1', 'P1'), ('F1', 'P2'), ('F2', 'P1');
)SQL";

// The list criteria in the dialog's order: the Filtro member, the Lista and Todos choices.
struct Criterion {
    const char* name;
    pxr05300::TCRITERIO pxr05300::TFILTRO::*member;
    const char* lista;
    const char* todos;
    const char* button;
    const char* message;
};
inline const Criterion kCriteria[] = {
    {"Cliente", &pxr05300::TFILTRO::Cliente, "rbtCliente", "rbtTCliente", "btnCliente",
     "Cliente deve ser informado"},
    {"País", &pxr05300::TFILTRO::Pais, "rbtPais", "rbtTPais", "btnPais", "País deve ser informado"},
    {"Estado", &pxr05300::TFILTRO::Estado, "rbtEstado", "rbtTEstado", "btnEstado",
     "Estado deve ser informado"},
    {"Município", &pxr05300::TFILTRO::Municipio, "rbtMunicipio", "rbtTMunicipio", "btnMunicipio",
     "Município deve ser informado."},
    {"Operador Responsável", &pxr05300::TFILTRO::OperResp, "rbtOperRespLista", "rbtOperRespTodos",
     "btpOperResp", "Operador responsável deve ser informado."},
    {"Ramo de Atividade", &pxr05300::TFILTRO::Ramo, "rbtRamoAtiv", "rbtTRamoAtiv", "btnRamoAtiv",
     "Ramo de Atividade deve ser informado"},
    {"Segmento de Mercado", &pxr05300::TFILTRO::Segmento, "rbtSegmMerc", "rbtTSegmMerc", "btnSegmMerc",
     "Segmento de mercado deve ser informado"},
    {"Origem", &pxr05300::TFILTRO::Origem, "rbtOrigem", "rbtTOrigem", "btnOrigem",
     "Origem deve ser informada"},
    {"Qualificação", &pxr05300::TFILTRO::Qualificacao, "rbtQualifica", "rbtTQualifica", "btnQualifica",
     "Qualificação deve ser informada"},
};

inline const Criterion& criterion(const QString& name)
{
    for (const Criterion& c : kCriteria) {
        if (name == QString::fromUtf8(c.name))
            return c;
    }
    qFatal("no criterion %s", qPrintable(name));
}

// The child of `root` named `name` (a warning when there is none).
template <class T>
T* in(QWidget* root, const char* name)
{
    T* w = root ? root->findChild<T*>(QLatin1String(name)) : nullptr;
    if (!w)
        qWarning("no %s", name);
    return w;
}

inline void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
inline void confirm(QWidget* dialog) { click(in<QToolButton>(dialog, "sbtConfirma")); }

// What a pick list showed: its title, its column headings and, per row, its cells joined by
// "|" (or the text of the message box shown instead of an empty list).
struct Seen {
    QString title;
    QStringList headers;
    QStringList rows;
    QString message;
    bool opened = false;
};

inline QTableView* pickList(QWidget* dialog)
{
    return dialog->findChild<QTableView*>(QStringLiteral("list"));
}

inline void readPickList(QWidget* dialog, Seen& seen)
{
    seen.opened = true;
    seen.title = dialog->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        seen.message = box->text();
        return;
    }
    QAbstractItemModel* m = pickList(dialog)->model();
    for (int c = 0; c < m->columnCount(); ++c)
        seen.headers << m->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c)
            cells << m->index(r, c).data().toString();
        seen.rows << cells.join(QLatin1Char('|'));
    }
}

// Moves to each of `rows` and checks it with the space bar, as a person does.
inline void checkRows(QWidget* dialog, const QList<int>& rows)
{
    QTableView* view = pickList(dialog);
    view->setFocus();
    for (int r : rows) {
        view->setCurrentIndex(view->model()->index(r, 0));
        QTest::keyClick(view, Qt::Key_Space);
    }
}

// What the user does in a pick list.
enum class Pick { Rows, All, Cancel };

// Clicks `button` of the open filter dialog `d` and, in the pick list (or the message box) that
// opens over it, reads what it shows, then picks: the given rows and OK, every row and OK, or
// Cancelar. An empty-list box is acknowledged.
inline Seen lookUp(QWidget* d, const char* button, Pick pick = Pick::All, const QList<int>& rows = {})
{
    Seen seen;
    fwtest::ModalDriver driver(
        [&](QWidget* list) {
            readPickList(list, seen);
            if (qobject_cast<QMessageBox*>(list)) {
                fwtest::clickButton(list, QStringLiteral("OK"));
                return;
            }
            if (pick == Pick::Rows)
                checkRows(list, rows);
            else if (pick == Pick::All)
                fwtest::clickButton(list, QStringLiteral("Marcar todos"));
            fwtest::clickButton(list,
                                pick == Pick::Cancel ? QStringLiteral("Cancelar") : QStringLiteral("OK"));
        },
        d, 10000);
    click(in<QToolButton>(d, button));
    if (driver.timedOut())
        seen.message = QStringLiteral("timed out");
    return seen;
}

// The module's frmProdutoCliente (null before the screen is created).
inline pxr05300::TfrmProdutoCliente* screenOf(const Harness& h)
{
    return static_cast<pxr05300::TfrmProdutoCliente*>(h.screen());
}

// The module's Filtro.
inline pxr05300::TFILTRO& filtroOf(const Harness& h)
{
    auto* f = reinterpret_cast<pxr05300::TFILTRO*>(h.module()->library->resolve("Filtro"));
    Q_ASSERT(f);
    return *f;
}

// The module's frmFilProdClie (null before the dialog is created).
inline QWidget* filterDialogOf(const Harness& h)
{
    host::LoadedModule* m = h.module();
    auto* ref = m ? reinterpret_cast<QWidget* const*>(m->library->resolve("frmFilProdClie")) : nullptr;
    return ref ? *ref : nullptr;
}

// The trade names of the screen's client list, in its order.
inline QStringList clientNamesOf(const Harness& h)
{
    QStringList names;
    ds::RecordSet* set = h.set("dbgPadrao");
    const int col = set->fieldByName("NMFANTCLIE").index();
    for (int r = 0; set->active() && r < set->recordCount(); ++r)
        names << QString::fromStdString(std::string(set->valueAt(r, col)));
    return names;
}

// Runs the screen's filter command (the button, or Ctrl+L with `keys`) with `action` driving
// the dialog once it is open and restored; false when the dialog did not open or stayed open.
inline bool runFilterCommand(const Harness& h, const std::function<void(QWidget*)>& action, bool keys = false)
{
    fwtest::ModalDriver driver(
        [&action](QWidget* d) {
            QCoreApplication::sendPostedEvents();  // the dialog's queued restore runs first
            action(d);
        },
        nullptr, 10000);
    if (keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    else
        click(static_cast<pxr05300::TfrmProdutoCliente*>(h.screen())->sbtFiltro);
    QApplication::processEvents();
    return driver.ran() && !driver.timedOut() && !QApplication::activeModalWidget();
}

}  // namespace testpxr
