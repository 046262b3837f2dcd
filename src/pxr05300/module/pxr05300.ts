<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR" sourcelanguage="pt_BR">
<context>
    <name>TfrmProdutoCliente</name>
    <message>
        <source>Excl|Confirma exclusão?</source>
        <translation>Excl|Confirma exclusão?</translation>
    </message>
    <message>
        <source>Resp|Responsável</source>
        <translation>Resp|Responsável</translation>
    </message>
    <message>
        <source>Clie_nc|Não há cliente cadastrado.</source>
        <translation>Clie_nc|Não há cliente cadastrado.</translation>
    </message>
    <message>
        <source>CliProduto_deve|Inscrição deve ser informada.</source>
        <translation>CliProduto_deve|Inscrição deve ser informada.</translation>
    </message>
    <message>
        <source>CLIEProduto_JC|Cliente já cadastrado para o produto informado.</source>
        <translation>CLIEProduto_JC|Cliente já cadastrado para o produto informado.</translation>
    </message>
    <message>
        <source>CLIProduto_NC|Cliente não cadastrado para operador informado.</source>
        <translation>CLIProduto_NC|Cliente não cadastrado para operador informado.</translation>
    </message>
    <message>
        <source>Responsavel|Responsável</source>
        <translation>Responsavel|Responsável</translation>
    </message>
    <message>
        <source>Cliente|Cliente</source>
        <translation>Cliente|Cliente</translation>
    </message>
    <message>
        <source>PRODUTO_DINF|Produto deve ser informado.</source>
        <translation>PRODUTO_DINF|Produto deve ser informado.</translation>
    </message>
    <message>
        <source>Produto|Produto</source>
        <translation>Produto|Produto</translation>
    </message>
    <message>
        <source>Prod_nc|Não há produto cadastrado.</source>
        <translation>Prod_nc|Não há produto cadastrado.</translation>
    </message>
    <message>
        <source>ProdClie_JCAD|Produto já cadastrado para o cliente informado.</source>
        <translation>ProdClie_JCAD|Produto já cadastrado para o cliente informado.</translation>
    </message>
    <message>
        <source>PRODUTO_NCAD|Produto não cadastrado.</source>
        <translation>PRODUTO_NCAD|Produto não cadastrado.</translation>
    </message>
    <message>
        <source>Inscrição</source>
        <translation>Inscrição</translation>
    </message>
    <message>
        <source>Código</source>
        <translation>Código</translation>
    </message>
    <message>
        <source>Nome</source>
        <translation>Nome</translation>
    </message>
    <message>
        <source>Filtrar</source>
        <translation>Filtrar</translation>
    </message>
    <message>
        <source>Produto por Cliente</source>
        <translation>Produto por Cliente</translation>
    </message>
    <message>
        <source>Cliente por Produto</source>
        <translation>Cliente por Produto</translation>
    </message>
    <message>
        <source>inscrição</source>
        <translation>inscrição</translation>
    </message>
    <message>
        <source>código de produto</source>
        <translation>código de produto</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>Nome Fanstasia</source>
        <translation>Nome Fanstasia</translation>
    </message>
    <message>
        <source>Nome Fantasia</source>
        <translation>Nome Fantasia</translation>
    </message>
    <message>
        <source>Codigo</source>
        <translation>Codigo</translation>
    </message>
    <message>
        <source>cdproduto</source>
        <translation>cdproduto</translation>
    </message>
</context>
</TS>
