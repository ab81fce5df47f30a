-- Runs inside Debian's ardour7-lua (headless, Dummy backend). The caller puts these in front of this file:
--   PHASE ("create" or "reload"), SESSION_DIR, NAME (the plug-in's name in the host).
-- Prints one line per value, "VALUE|<phase>|<format>|<label>|<shown>|<expected>|<lower>|<upper>", where
-- expected is the plug-in's value (its default when just inserted, the value set otherwise) and lower and upper
-- the range Ardour shows it in; the caller compares them.

local formats = { { "LV2", ARDOUR.PluginType.LV2 }, { "VST3", ARDOUR.PluginType.VST3 } }
-- what is read and changed: a choice, frequencies, levels
local labels = { "Ratio", "High Pass", "Threshold", "Output", "Body", "EQ 3 Freq" }
-- where in its range each is set, as a fraction (a choice's last entry: no rounding in between)
local fractions = { ["Ratio"] = 1.0, ["High Pass"] = 0.4, ["Threshold"] = 0.3, ["Output"] = 0.6,
                    ["Body"] = 0.75, ["EQ 3 Freq"] = 0.5 }

local function show (phase, format, label, control, expected)
	local d = control:desc ()
	print (string.format ("VALUE|%s|%s|%s|%.9g|%.9g|%.9g|%.9g", phase, format, label, control:get_value (), expected,
	                      d.lower, d.upper))
end

local function fail (message)
	print ("FAIL " .. message)
	close_session ()
	quit ()
end

local function controls_of (proc)
	local found = {}
	local automatable = proc:to_automatable ()
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () then
			found[control:desc ().label] = control
		end
	end
	return found
end

local function run_cycles (session, n)
	session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.wait_for_process_callback (n, 5000)
	session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.wait_for_process_callback (8, 2000)
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Square Sweep Swell")

if PHASE == "create" then
	local s = create_session (SESSION_DIR, "check", 48000)
	if not s then fail ("cannot create the session") end
	for _, f in ipairs (formats) do
		local t = s:new_audio_track (1, 2, nil, 1, f[1], ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
		AudioEngine:connect ("system:capture_1", t:input ():nth (0):name ())
		local proc = ARDOUR.LuaAPI.new_plugin (s, NAME, f[2], "")
		if proc:isnil () then fail ("Ardour finds no " .. f[1] .. " plug-in called " .. NAME) end
		t:add_processor_by_index (proc, 0, nil, true)
		t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end
	ARDOUR.LuaAPI.wait_for_process_callback (64, 5000)

	-- at insert: what Ardour shows against the plug-in's defaults
	for _, f in ipairs (formats) do
		local proc = s:route_by_name (f[1]):nth_plugin (0)
		local controls = controls_of (proc)
		for _, label in ipairs (labels) do
			local c = controls[label]
			if not c then fail (f[1] .. " shows no control " .. label) end
			show ("insert", f[1], label, c, c:desc ().normal)
		end
	end

	-- record a region from the generator while the plug-ins run, then change the values
	s:maybe_enable_record (false)
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	sleep (4)
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	sleep (1)
	s:disable_record (false, false)
	for _, f in ipairs (formats) do
		local t = s:route_by_name (f[1]):to_track ()
		t:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
		local controls = controls_of (t:nth_plugin (0))
		for _, label in ipairs (labels) do
			local c = controls[label]
			local d = c:desc ()
			local v = d.lower + fractions[label] * (d.upper - d.lower)
			if d.toggled or d.enumeration or d.integer_step then v = math.floor (v + 0.5) end
			c:set_value (v, PBD.GroupControlDisposition.NoGroup)
		end
	end
	run_cycles (s, 64)
	for _, f in ipairs (formats) do
		local controls = controls_of (s:route_by_name (f[1]):nth_plugin (0))
		for _, label in ipairs (labels) do
			-- the value Ardour holds after the change is what the plug-in must restore
			show ("changed", f[1], label, controls[label], controls[label]:get_value ())
		end
	end
	s:save_state ("", false, false, false, false, false)
	close_session ()
else
	local s = load_session (SESSION_DIR, "check")
	if not s then fail ("cannot load the session") end
	run_cycles (s, 64)
	for _, f in ipairs (formats) do
		local controls = controls_of (s:route_by_name (f[1]):nth_plugin (0))
		for _, label in ipairs (labels) do
			show ("reload", f[1], label, controls[label], controls[label]:get_value ())
		end
	end
	-- saving makes the plug-ins store their state, which the caller reads back
	s:save_state ("", false, false, false, false, false)
	close_session ()
end
quit ()
