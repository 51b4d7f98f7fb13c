-- The example Cherry Studio 2.x database (Data/cherrystudio.sqlite): a topic
-- read along its active branch and an agent session in a workspace.
CREATE TABLE topic (
  id TEXT PRIMARY KEY, name TEXT, created_at INTEGER, updated_at INTEGER,
  active_node_id TEXT, deleted_at INTEGER);
CREATE TABLE message (
  id TEXT PRIMARY KEY, parent_id TEXT, topic_id TEXT, deleted_at INTEGER, role TEXT,
  model_id TEXT, message_snapshot TEXT, data TEXT, stats TEXT, status TEXT, created_at INTEGER);
CREATE TABLE agent_workspace (id TEXT PRIMARY KEY, path TEXT);
CREATE TABLE agent_session (
  id TEXT PRIMARY KEY, name TEXT, created_at INTEGER, updated_at INTEGER, workspace_id TEXT,
  deleted_at INTEGER);
CREATE TABLE agent_session_message (
  id TEXT PRIMARY KEY, session_id TEXT, role TEXT, model_id TEXT, message_snapshot TEXT,
  data TEXT, stats TEXT, status TEXT, created_at INTEGER);

INSERT INTO topic VALUES
  ('t-soup', 'Weeknight soup ideas', 1741248000000, 1741248200000, 'm3', NULL);
INSERT INTO message VALUES
  ('m0', NULL, 't-soup', NULL, 'root', NULL, NULL, '{}', NULL, NULL, 1741248000000),
  ('m1', 'm0', 't-soup', NULL, 'user', NULL, NULL,
   '{"parts": [{"type": "text", "text": "Three soups I can make in 30 minutes?"}]}', NULL,
   'success', 1741248010000),
  ('m2', 'm1', 't-soup', NULL, 'assistant', 'openai::gpt-4o-mini', NULL,
   '{"parts": [{"type": "text", "text": "A first draft I replaced."}]}', NULL, 'success',
   1741248020000),
  ('m3', 'm1', 't-soup', NULL, 'assistant', 'openai::gpt-4o', NULL,
   '{"parts": [{"type": "reasoning", "text": "Pantry staples only."},
               {"type": "text", "text": "Tomato and white bean, miso with greens, and lentil with cumin."}]}',
   '{"inputTokens": 58, "outputTokens": 41}', 'success', 1741248030000);

INSERT INTO agent_workspace VALUES ('ws-1', '/home/demo/work/recipes');
INSERT INTO agent_session VALUES
  ('as-1', 'Tidy the recipe index', 1741420800000, 1741421100000, 'ws-1', NULL);
INSERT INTO agent_session_message VALUES
  ('a1', 'as-1', 'user', NULL, NULL,
   '{"parts": [{"type": "text", "text": "Sort index.md by cuisine."}]}', NULL, 'success',
   1741420800000),
  ('a2', 'as-1', 'assistant', NULL, '{"model": {"id": "claude-sonnet-4", "provider": "anthropic"}}',
   '{"parts": [{"type": "tool-edit_file", "toolCallId": "e1", "state": "output-available",
                "input": {"path": "index.md"}, "output": "12 lines moved"},
               {"type": "text", "text": "Sorted: Italian, Japanese, Mexican."}]}',
   '{"inputTokens": 320, "outputTokens": 64}', 'success', 1741420860000);
