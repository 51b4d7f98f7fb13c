-- The example MiniMax Code database (v2/sqlite/runtime-state.sqlite): one
-- task session stored as display messages.
CREATE TABLE local_runtime_sessions (
  session_id TEXT PRIMARY KEY, columnar_version INTEGER, runtime TEXT, visibility TEXT,
  session_kind TEXT, archived INTEGER, title TEXT, workspace_dir TEXT, parent_session_id TEXT,
  created_at_ms INTEGER, updated_at_ms INTEGER, extra_data_json TEXT);
CREATE TABLE local_runtime_message_rows (
  id INTEGER PRIMARY KEY, session_id TEXT, msg_id TEXT, role TEXT, turn_id TEXT, source TEXT,
  created_at_ms INTEGER, data_json TEXT);
CREATE TABLE local_runtime_messages (session_id TEXT, display_messages_json TEXT);
CREATE TABLE local_runtime_message_row_migrations (session_id TEXT);

INSERT INTO local_runtime_sessions VALUES
  ('mm-5e21', 3, 'pi-agent', 'visible', 'task', 0, 'Add a --units flag',
   '/home/demo/work/weather-cli', NULL, 1741507200000, 1741507500000,
   '{"effectiveModel": "MiniMax-M2"}');
INSERT INTO local_runtime_message_rows
  (session_id, msg_id, role, turn_id, source, created_at_ms, data_json) VALUES
  ('mm-5e21', 'u1', 'user', 'turn-1', 'cli', 1741507200000,
   '{"msg_id": "u1", "role": "user", "msg_content": "Add a --units flag: metric or imperial."}'),
  ('mm-5e21', 'a1', 'assistant', 'turn-1', 'model', 1741507260000,
   '{"msg_id": "a1", "role": "assistant", "thinking_content": "The flag belongs in args.py.",
     "msg_content": "Added --units (default metric) and converted the output.",
     "finish_reason": "stop", "usage": {"input_tokens": 1480, "output_tokens": 212},
     "tool_calls": [{"tool_name": "edit", "tool_call_id": "t1", "tool_call_status": 2,
                     "tool_call_args": "{\"path\": \"args.py\"}", "tool_call_duration_ms": 35}]}');
