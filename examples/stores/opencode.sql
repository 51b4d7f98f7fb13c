-- The example OpenCode database: one session of the older tables and one of
-- the newer session_v2 / session_message tables.
CREATE TABLE session (
  id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, slug TEXT, directory TEXT,
  title TEXT, version TEXT, summary_files TEXT, time_created INTEGER, time_updated INTEGER);
CREATE TABLE message (
  id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);
CREATE TABLE part (
  id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER,
  time_updated INTEGER, data TEXT);
CREATE TABLE session_v2 (
  id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, slug TEXT, directory TEXT, title TEXT,
  version TEXT, summary_files TEXT, model TEXT, metadata TEXT, revert TEXT, fork_boundary TEXT,
  cost REAL, tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER,
  time_updated INTEGER);
CREATE TABLE session_message (
  id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER, time_created INTEGER,
  data TEXT);

INSERT INTO session VALUES
  ('ses_demo_legacy', 'prj_garden', NULL, 'sunny-fern', '/home/demo/work/garden-planner',
   'Water reminders for the garden planner', '0.9.1', NULL, 1741251600000, 1741252020000);
INSERT INTO message VALUES
  ('msg_demo_1', 'ses_demo_legacy', 1741251600000, 1741251600000,
   '{"role":"user","time":{"created":1741251600000}}'),
  ('msg_demo_2', 'ses_demo_legacy', 1741251640000, 1741251700000,
   '{"role":"assistant","agent":"build","mode":"build","modelID":"demo-coder",'
   || '"providerID":"demo","time":{"created":1741251640000,"completed":1741251700000},'
   || '"tokens":{"input":1840,"output":212},"cost":0.0042}');
INSERT INTO part VALUES
  ('prt_demo_1', 'msg_demo_1', 'ses_demo_legacy', 1741251600000, 1741251600000,
   '{"type":"text","text":"Remind me to water each bed based on its plant type."}'),
  ('prt_demo_2', 'msg_demo_2', 'ses_demo_legacy', 1741251650000, 1741251650000,
   '{"type":"tool","tool":"read","callID":"call_demo_1","title":"src/beds.ts",'
   || '"state":{"status":"completed","input":{"filePath":"src/beds.ts"},'
   || '"output":"export const beds = [...]"}}'),
  ('prt_demo_3', 'msg_demo_2', 'ses_demo_legacy', 1741251690000, 1741251690000,
   '{"type":"text","text":"Each bed now gets a watering interval from its plant type; '
   || 'reminders are scheduled from the last watering date."}');

INSERT INTO session_v2 VALUES
  ('ses_demo_v2', 'prj_garden', NULL, 'brisk-maple', '/home/demo/work/garden-planner',
   'Frost alerts from the weather feed', '1.2.0', NULL,
   '{"id":"demo-coder","providerID":"demo"}', NULL, NULL, NULL,
   0.0061, 2410, 305, 1741338000000, 1741338300000);
INSERT INTO session_message VALUES
  ('msg_v2_1', 'ses_demo_v2', 'user', 1, 1741338000000,
   '{"text":"Warn me when the forecast drops below freezing."}'),
  ('msg_v2_2', 'ses_demo_v2', 'assistant', 2, 1741338060000,
   '{"agent":"build","model":{"id":"demo-coder","providerID":"demo"},'
   || '"time":{"created":1741338060000,"completed":1741338290000},'
   || '"tokens":{"input":2410,"output":305},"cost":0.0061,'
   || '"content":[{"type":"reasoning","text":"The feed already has hourly lows."},'
   || '{"type":"tool","name":"edit","id":"call_v2_1","time":{"created":1741338100000},'
   || '"state":{"status":"completed","input":{"filePath":"src/alerts.ts"},'
   || '"content":[{"type":"text","text":"Edited src/alerts.ts"}]}},'
   || '{"type":"text","text":"Alerts fire when any hourly low in the next 24 hours is '
   || 'below 0 °C."}]}'),
  ('msg_v2_3', 'ses_demo_v2', 'shell', 3, 1741338200000,
   '{"command":"npm test","shellID":"sh_demo","status":"completed",'
   || '"output":{"output":"12 passing","truncated":false},"exit":0}');
