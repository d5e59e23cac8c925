-- The ticket system's tables that the combo sale detail report reads, in
-- PostgreSQL (the same tables and columns as db/mssql/schema.sql). Names are
-- quoted so that they keep SQL Server's spelling; the host's translation
-- quotes every name it sends. bit becomes smallint (the queries compare
-- UseFlag with 1), datetime timestamp(3), nvarchar varchar (the database
-- is UTF-8). The database orders text by ICU's zh collation (pinyin).
CREATE TABLE "Sys_Area" (
  "AreaCode" varchar(10) NOT NULL PRIMARY KEY,
  "AreaName" varchar(50) NOT NULL,
  "Province" varchar(20));
CREATE TABLE "Sys_PayType" (
  "PayTypeCode" varchar(10) NOT NULL PRIMARY KEY,
  "PayTypeName" varchar(20) NOT NULL,
  "UseFlag" smallint NOT NULL DEFAULT 1);
CREATE TABLE "Sys_Operator" (
  "OperatorCode" varchar(10) NOT NULL PRIMARY KEY,
  "OperatorName" varchar(20) NOT NULL,
  "UseFlag" smallint NOT NULL DEFAULT 1);
CREATE TABLE "Clt_GuideInfo" (
  "GuideCode" varchar(20) NOT NULL PRIMARY KEY,
  "GuideName" varchar(20) NOT NULL,
  "GuideCertNO" varchar(30),
  "Phone" varchar(20));
CREATE TABLE "Sys_TicketModelGroup" (
  "TicketModelGroupCode" varchar(10) NOT NULL PRIMARY KEY,
  "TicketModelGroupName" varchar(30) NOT NULL);
CREATE TABLE "Sys_TicketModel" (
  "TicketModelCode" varchar(10) NOT NULL PRIMARY KEY,
  "TicketModelName" varchar(50) NOT NULL,
  "TicketModelGroupCode" varchar(10),
  "Price" numeric(18,2) NOT NULL,
  "UseFlag" smallint NOT NULL DEFAULT 1);
CREATE TABLE "Sys_DictDetail" (
  "DictDetailCode" varchar(10) NOT NULL PRIMARY KEY,
  "DictCode" varchar(30) NOT NULL,
  "DictDetailName" varchar(30) NOT NULL,
  "SortNo" integer);
CREATE TABLE "Clt_ClientInfo" (
  "ID" integer NOT NULL PRIMARY KEY,
  "ClientCode" varchar(20) NOT NULL,
  "ClientFullName" varchar(100),
  "ClientShortName" varchar(50),
  "PYCode" varchar(30),
  "AllowPayType" varchar(50),
  "ClientType" varchar(2),
  "UseFlag" smallint NOT NULL DEFAULT 1,
  "LinkMan" varchar(20),
  "Phone" varchar(20));
CREATE TABLE "Tkt_TradeMain" (
  "TradeID" bigint NOT NULL,
  "TradeNo" varchar(30) NOT NULL,
  "TradeDate" timestamp(3) NOT NULL,
  "ClientCode" varchar(20),
  "ClientType" varchar(2),
  "AreaCode" varchar(10),
  "PayType" varchar(10),
  "OptorCode" varchar(10),
  "GuideCode" varchar(20),
  "SaleModel" varchar(2),
  "TotalCount" integer NOT NULL DEFAULT 0,
  "TotalSum" numeric(18,2) NOT NULL DEFAULT 0,
  "Remark" varchar(200));
CREATE TABLE "Tkt_TradeDetail" (
  "ID" bigint NOT NULL,
  "TradeID" bigint NOT NULL,
  "TicketModelCode" varchar(10),
  "TicketModelKind" varchar(10),
  "TicketModelPrice" numeric(18,2) NOT NULL,
  "TicketCount" integer NOT NULL,
  "PaySum" numeric(18,2) NOT NULL,
  "TradeType" varchar(2));

-- indexes: built after the rows are loaded (one sorted build each)
ALTER TABLE "Tkt_TradeMain" ADD PRIMARY KEY ("TradeID");
ALTER TABLE "Tkt_TradeDetail" ADD PRIMARY KEY ("ID");
CREATE INDEX "IX_Tkt_TradeMain_TradeDate" ON "Tkt_TradeMain" ("TradeDate");
CREATE INDEX "IX_Tkt_TradeMain_ClientCode" ON "Tkt_TradeMain" ("ClientCode");
CREATE INDEX "IX_Tkt_TradeDetail_TradeID" ON "Tkt_TradeDetail" ("TradeID");
CREATE UNIQUE INDEX "UX_Clt_ClientInfo_ClientCode" ON "Clt_ClientInfo" ("ClientCode");
CREATE INDEX "IX_Clt_ClientInfo_PYCode" ON "Clt_ClientInfo" ("PYCode");
