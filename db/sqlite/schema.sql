-- The ticket system's tables that the combo sale detail report reads, in
-- SQLite, as the sample database generator writes them (the same tables and
-- columns as db/mssql/schema.sql). Date-times are SQL Server's canonical
-- text 'yyyy-mm-dd hh:mi:ss[.fff]', so that style 120 is a prefix of it.
CREATE TABLE Sys_Area (
  AreaCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  AreaName NVARCHAR(50) NOT NULL,
  Province NVARCHAR(20));
CREATE TABLE Sys_PayType (
  PayTypeCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  PayTypeName NVARCHAR(20) NOT NULL,
  UseFlag INTEGER NOT NULL DEFAULT 1);
CREATE TABLE Sys_Operator (
  OperatorCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  OperatorName NVARCHAR(20) NOT NULL,
  UseFlag INTEGER NOT NULL DEFAULT 1);
CREATE TABLE Clt_GuideInfo (
  GuideCode NVARCHAR(20) NOT NULL PRIMARY KEY,
  GuideName NVARCHAR(20) NOT NULL,
  GuideCertNO NVARCHAR(30),
  Phone NVARCHAR(20));
CREATE TABLE Sys_TicketModelGroup (
  TicketModelGroupCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  TicketModelGroupName NVARCHAR(30) NOT NULL);
CREATE TABLE Sys_TicketModel (
  TicketModelCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  TicketModelName NVARCHAR(50) NOT NULL,
  TicketModelGroupCode NVARCHAR(10),
  Price REAL NOT NULL,
  UseFlag INTEGER NOT NULL DEFAULT 1);
CREATE TABLE Sys_DictDetail (
  DictDetailCode NVARCHAR(10) NOT NULL PRIMARY KEY,
  DictCode NVARCHAR(30) NOT NULL,
  DictDetailName NVARCHAR(30) NOT NULL,
  SortNo INTEGER);
CREATE TABLE Clt_ClientInfo (
  ID INTEGER PRIMARY KEY,
  ClientCode NVARCHAR(20) NOT NULL,
  ClientFullName NVARCHAR(100),
  ClientShortName NVARCHAR(50),
  PYCode NVARCHAR(30),
  AllowPayType NVARCHAR(50),
  ClientType NVARCHAR(2),
  UseFlag INTEGER NOT NULL DEFAULT 1,
  LinkMan NVARCHAR(20),
  Phone NVARCHAR(20));
CREATE TABLE Tkt_TradeMain (
  TradeID INTEGER PRIMARY KEY,
  TradeNo NVARCHAR(30) NOT NULL,
  TradeDate DATETIME NOT NULL,
  ClientCode NVARCHAR(20),
  ClientType NVARCHAR(2),
  AreaCode NVARCHAR(10),
  PayType NVARCHAR(10),
  OptorCode NVARCHAR(10),
  GuideCode NVARCHAR(20),
  SaleModel NVARCHAR(2),
  TotalCount INTEGER NOT NULL DEFAULT 0,
  TotalSum REAL NOT NULL DEFAULT 0,
  Remark NVARCHAR(200));
CREATE TABLE Tkt_TradeDetail (
  ID INTEGER PRIMARY KEY,
  TradeID INTEGER NOT NULL,
  TicketModelCode NVARCHAR(10),
  TicketModelKind NVARCHAR(10),
  TicketModelPrice REAL NOT NULL,
  TicketCount INTEGER NOT NULL,
  PaySum REAL NOT NULL,
  TradeType NVARCHAR(2));

-- indexes: built after the rows are loaded (one sorted build each)
CREATE INDEX IX_Tkt_TradeMain_TradeDate ON Tkt_TradeMain (TradeDate);
CREATE INDEX IX_Tkt_TradeMain_ClientCode ON Tkt_TradeMain (ClientCode);
CREATE INDEX IX_Tkt_TradeDetail_TradeID ON Tkt_TradeDetail (TradeID);
CREATE UNIQUE INDEX UX_Clt_ClientInfo_ClientCode ON Clt_ClientInfo (ClientCode);
CREATE INDEX IX_Clt_ClientInfo_PYCode ON Clt_ClientInfo (PYCode);
