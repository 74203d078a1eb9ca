function toolbox_cases (group)
  % The toolbox's cases, run in one Octave process per GROUP (the way Java
  % is started there; see run_octave.sh). Each case prints PASS or FAIL with
  % its name; after each, no instance may be left and Octave's own Java must
  % answer as before. Octave exits with the number of failed cases.
  addpath (getenv ('VTFMU_TOOLBOX'));
  if ! isempty (getenv ('VTFMU_GATEWAY_DIR'))
    addpath (getenv ('VTFMU_GATEWAY_DIR'));
  end
  demo = getenv ('VTFMU_DEMO_FMU');
  lag = getenv ('VTFMU_LAG_FMU');
  decay = getenv ('VTFMU_DECAY_FMU');

  java = @() true;
  switch group
    case 'with_vm'
      java = javaCheck ();
      cases = {
        'info lists the variables with units, causality and start', @() caseInfo(demo, decay)
        'demo matches vtfmu-run bit for bit', @() caseDemo(demo)
        'defaults, Record patterns and OutputInterval match vtfmu-run', @() caseRecordInterval(demo)
        'walk-through lag matches vtfmu-run bit for bit', @() caseLag(lag)
        'parameters and start values', @() caseStartValues(demo)
        'time-series input: struct, matrix, hold', @() caseSeries(demo)
        'two instances stepped together', @() caseInstances(demo)
        'two FMUs (and a plain C one) in one session', @() caseTwoFmus(demo, lag, decay)
        'a second run after errors', @() caseAfterErrors(demo, lag)
        'errors carry identifiers and the FMU''s messages', @() caseIdentifiers(demo, decay)
        'logging shows the FMU''s messages', @() caseLogging(demo)
        'each FMU is unpacked once per session', @() caseUnpackedOnce(demo, lag)
        'the README''s session runs as written', @() caseReadme(demo)
        'an FMU that ends early; String, Integer, Boolean variables', @() caseEnder(getenv ('VTFMU_ENDER_FMU'))
      };
    case 'dynamic'
      % The FMUs' jars on Octave's dynamic class path only.
      jars = [glob(fullfile (getenv ('VTFMU_JARS'), 'demo', '*.jar')); ...
              glob(fullfile (getenv ('VTFMU_JARS'), 'lag', '*.jar'))];
      javaaddpath (jars);
      java = javaCheck ();
      cases = {
        'jars on the dynamic class path only', @() assert (numel (javaclasspath ('-dynamic')) == numel (jars))
        'demo matches vtfmu-run bit for bit', @() caseDemo(demo)
        'walk-through lag matches vtfmu-run bit for bit', @() caseLag(lag)
        'two FMUs in one session', @() caseTwoFmus(demo, lag, decay)
      };
    case 'no_vm'
      java = @javaOnceStarted;
      cases = {
        'Octave''s Java cannot start here', @() assert (! usejava ('jvm'))
        'demo matches vtfmu-run bit for bit (the FMU starts the VM)', @() caseDemo(demo)
        'Octave''s Java works afterwards, in the FMU''s VM', @() assert (usejava ('jvm') && javaWorks ())
        'walk-through lag matches vtfmu-run bit for bit', @() caseLag(lag)
        'two FMUs in one session', @() caseTwoFmus(demo, lag, decay)
        'a second run after errors', @() caseAfterErrors(demo, lag)
      };
    case 'no_compiler'
      cases = {'no compiler: a clear error, nothing built', @() caseNoCompiler(decay)};
    case 'first_use'
      cases = {'the gateway is built on first use', @() caseFirstUse(decay)};
    case 'interrupt'
      caseInterrupt (demo);
      return;
    otherwise
      error ('unknown group %s', group);
  end

  failed = 0;
  for k = 1:rows (cases)
    name = cases{k, 1};
    started = tic ();
    try
      cases{k, 2}();
      left = vtfmu_live ();
      if ! isempty (left)
        error ('%d instance(s) left alive', numel (left));
      end
      if ! java ()
        error ('Octave''s own Java no longer answers as before');
      end
      printf ('PASS: %s (%.1f s)\n', name, toc (started));
    catch err
      failed = failed + 1;
      printf ('FAIL: %s: %s\n', name, err.message);
      for s = err.stack(:)'
        printf ('    at %s line %d\n', s.name, s.line);
      end
    end
  end
  printf ('%d of %d cases failed\n', failed, rows (cases));
  exit (min (failed, 1));
end

% ---- checks --------------------------------------------------------------------

function check = javaCheck ()
  % Octave's Java as it answers now; the check compares later answers.
  assert (usejava ('jvm'), 'Octave''s Java VM does not run');
  version = javaMethod ('getProperty', 'java.lang.System', 'java.version');
  dynamic = javaclasspath ('-dynamic');
  check = @() javaWorks () && strcmp (javaMethod ('getProperty', 'java.lang.System', 'java.version'), version) ...
              && isequal (javaclasspath ('-dynamic'), dynamic);
end

function ok = javaOnceStarted ()
  % Without a VM of its own, Octave's Java fails until an FMU has started
  % the VM; from then on it must keep working.
  persistent started
  try
    ok = javaWorks ();
    started = true;
  catch
    ok = isempty (started);
  end
end

function ok = javaWorks ()
  list = javaObject ('java.util.ArrayList');
  list.add (int32 (7));
  ok = list.size () == 1 && double (list.get (0)) == 7;
end

function ids = vtfmu_live ()
  % The gateway's live instances, when the gateway is the prebuilt one on
  % the path (run_octave.sh gives the toolbox no private copy then).
  if exist ('vtfmu_gateway') == 3
    ids = vtfmu_gateway ('live');
  else
    ids = [];
  end
end

function expectError (id, text, f)
  try
    f ();
  catch err
    assert (strcmp (err.identifier, id), 'error identifier %s, expected %s (%s)', err.identifier, id, err.message);
    assert (! isempty (strfind (err.message, text)), 'error text "%s" lacks "%s"', err.message, text);
    return;
  end
  error ('no error %s', id);
end

% ---- vtfmu-run ---------------------------------------------------------------------

function csv = runner (fmu, args)
  % vtfmu-run's CSV for the same run, column by column; instance k of a run
  % with several instances in csv{k}.
  out = fullfile (getenv ('VTFMU_WORK'), 'runner.csv');
  command = sprintf ('"%s" "%s" %s --quiet --output "%s" 2>&1', getenv ('VTFMU_RUN'), fmu, args, out);
  [status, text] = system (command);
  if status != 0
    error ('vtfmu-run failed (%d): %s\n%s', status, command, text);
  end
  n = regexp (args, '--instances (\d+)', 'tokens', 'once');
  if isempty (n)
    csv = readCsv (out);
  else
    csv = cell (1, str2double (n{1}));
    for k = 1:numel (csv)
      csv{k} = readCsv (strrep (out, '.csv', sprintf ('-inst%d.csv', k)));
    end
  end
end

function csv = readCsv (file)
  % Numbers, or texts for a column that holds any (no quoted fields here).
  lines = strsplit (strtrim (fileread (file)), "\n");
  names = strsplit (lines{1}, ',');
  cells = cellfun (@(l) strsplit (l, ','), lines(2:end), 'UniformOutput', false);
  cells = vertcat (cells{:});
  csv = struct ();
  for k = 1:numel (names)
    numbers = str2double (cells(:, k));
    if any (isnan (numbers) & ! strcmp (cells(:, k), 'nan'))
      csv.(matlab.lang.makeValidName (names{k})) = cells(:, k);
    else
      csv.(matlab.lang.makeValidName (names{k})) = numbers;
    end
  end
end

function sameBits (r, csv)
  % Every column vtfmu-run wrote, identical to the last bit (-0 too).
  names = fieldnames (csv);
  got = setdiff (fieldnames (r), {'Properties'});
  assert (isempty (setxor (names, got)), 'columns differ: toolbox {%s}, vtfmu-run {%s}', ...
          strjoin (got', ','), strjoin (names', ','));
  for k = 1:numel (names)
    a = r.(names{k});
    b = csv.(names{k});
    assert (isequal (size (a), size (b)), '%s: %d rows, vtfmu-run %d', names{k}, numel (a), numel (b));
    if iscell (b)
      assert (isequal (a, b), '%s: the texts differ', names{k});
      continue;
    end
    diff = find (typecast (a(:), 'uint64') != typecast (b(:), 'uint64'), 1);
    assert (isempty (diff), '%s differs at row %d: %.17g, vtfmu-run %.17g', names{k}, diff, a(max (diff, 1)), ...
            b(max (diff, 1)));
  end
end

% ---- cases -------------------------------------------------------------------------

function caseInfo (demo, decay)
  info = vtfmu_info (demo);
  assert (strcmp (info.modelName, 'MassSpringDamper'));
  v = info.variables (strcmp ({info.variables.name}, 'stiffness'));
  assert (strcmp (v.causality, 'parameter') && strcmp (v.variability, 'fixed') && v.start == 4 ...
          && strcmp (v.unit, 'N/m') && strcmp (v.description, 'Spring stiffness'));
  assert (info.defaultExperiment.stopTime == 10 && info.defaultExperiment.stepSize == 0.01);
  text = evalc ('vtfmu_info (demo)');
  assert (! isempty (regexp (text, 'damping\s+parameter\s+tunable\s+Real\s+0.4\s+N.s/m', 'once')), text);
  if ! isempty (decay)
    d = vtfmu_info (decay);
    k = d.variables (strcmp ({d.variables.name}, 'k'));
    assert (strcmp (k.unit, '1/s'), 'the declared type''s unit: %s', k.unit);   % from its SimpleType
    s = d.variables (strcmp ({d.variables.name}, 'steps'));
    assert (strcmp (s.type, 'Integer') && s.start == 0);
  end
end

function caseDemo (demo)
  r = vtfmu_simulate (demo, 'StopTime', 10, 'StepSize', 0.01, 'Inputs', struct ('force', 2));
  sameBits (r, runner (demo, '--stop 10 --step 0.01 --input force=2'));
  assert (numel (r.time) == 1001 && abs (r.position(end) - 0.5) < 0.1);
  assert (isequal (r.Properties.VariableUnits, {'s', 'm', 'm/s'}));
  assert (isequal (r.Properties.VariableNames, {'time', 'position', 'velocity'}));
end

function caseRecordInterval (demo)
  r = vtfmu_simulate (demo, 'Record', {'position', 'vel*', 'forc?'}, 'OutputInterval', 0.1, ...
                      'Inputs', struct ('force', 1));
  sameBits (r, runner (demo, '--record "position,vel*,forc?" --output-interval 0.1 --input force=1'));
  assert (numel (r.time) == 101 && r.time(end) == 10 && all (r.force == 1));
  % An interval that the step does not divide is refused; given alone it is the step.
  expectError ('vtfmu:option', 'not a whole multiple', ...
               @() vtfmu_simulate (demo, 'StepSize', 0.02, 'OutputInterval', 0.05));
  r = vtfmu_simulate (demo, 'StopTime', 1, 'OutputInterval', 0.25);
  sameBits (r, runner (demo, '--stop 1 --output-interval 0.25'));
  % A stop time off the grid: the last step is shorter.
  r = vtfmu_simulate (demo, 'StopTime', 1.005, 'StepSize', 0.01, 'OutputInterval', 0.1);
  sameBits (r, runner (demo, '--stop 1.005 --step 0.01 --output-interval 0.1'));
  assert (r.time(end) == 1.005);
end

function caseLag (lag)
  r = vtfmu_simulate (lag, 'Inputs', struct ('u', 1), 'StartValues', struct ('T', 0.5));
  sameBits (r, runner (lag, '--input u=1 --start-value T=0.5'));
  assert (numel (r.time) == 51);
  assert (max (abs (r.y - (1 - exp (-r.time / 0.5)))) < 1e-12);
end

function caseStartValues (demo)
  sv = struct ('mass', 2, 'position', 0.25, 'damping', 1);
  r = vtfmu_simulate (demo, 'StopTime', 5, 'StartValues', sv, 'Inputs', struct ('force', 0.5));
  sameBits (r, runner (demo, ['--stop 5 --start-value mass=2 --start-value position=0.25 ', ...
                              '--start-value damping=1 --input force=0.5']));
  assert (r.position(1) == 0.25);
  % The same as {name, value} pairs.
  r2 = vtfmu_simulate (demo, 'StopTime', 5, 'StartValues', {'mass', 2; 'position', 0.25; 'damping', 1}, ...
                       'Inputs', {'force', 0.5});
  assert (isequal (r2.position, r.position));
  expectError ('vtfmu:startValue', 'computes', ...
               @() vtfmu_simulate (demo, 'StartValues', struct ('position_copy', 1)));
  expectError ('vtfmu:startValue', 'an input', @() vtfmu_simulate (demo, 'StartValues', struct ('force', 1)));
  expectError ('vtfmu:startValue', 'no variable', @() vtfmu_simulate (demo, 'StartValues', struct ('nope', 1)));
  expectError ('vtfmu:startValue', 'finite number', @() vtfmu_simulate (demo, 'StartValues', struct ('mass', NaN)));
end

function caseSeries (demo)
  % A ramp, a hold, a jump at t = 4 (a time given twice) and a ramp down.
  t = [0; 2; 4; 4; 7; 10];
  f = [0; 2; 2; -1; 0.5; 0.5];
  file = fullfile (getenv ('VTFMU_WORK'), 'force.csv');
  fid = fopen (file, 'w');
  fprintf (fid, 'time,force\n');
  fprintf (fid, '%.17g,%.17g\n', [t, f]');
  fclose (fid);
  r = vtfmu_simulate (demo, 'StepSize', 0.05, 'Record', {'position', 'force'}, ...
                      'Inputs', struct ('time', t, 'force', f));
  sameBits (r, runner (demo, sprintf ('--step 0.05 --record position,force --input-file "%s"', file)));
  assert (r.force(r.time == 1) == 1 && r.force(r.time == 4) == -1);
  m = vtfmu_simulate (demo, 'StepSize', 0.05, 'Record', {'position', 'force'}, 'Inputs', [t, f]);
  assert (isequal (m.position, r.position) && isequal (m.force, r.force));
  m = vtfmu_simulate (demo, 'StepSize', 0.05, 'Record', {'position', 'force'}, 'Inputs', [t, f], ...
                      'InputNames', {'force'});
  assert (isequal (m.position, r.position));
  h = vtfmu_simulate (demo, 'StepSize', 0.05, 'Record', {'position', 'force'}, ...
                      'Inputs', struct ('time', t, 'force', f), 'Interpolation', 'hold');
  sameBits (h, runner (demo, sprintf ('--step 0.05 --record position,force --input-file "%s" --interpolation hold', file)));
  assert (h.force(h.time == 1) == 0);
  expectError ('vtfmu:input', 'never decrease', ...
               @() vtfmu_simulate (demo, 'Inputs', struct ('time', [0; 2; 1], 'force', [0; 1; 2])));
  expectError ('vtfmu:input', 'InputNames', @() vtfmu_simulate (demo, 'Inputs', [t, f, f]));
end

function caseInstances (demo)
  r = vtfmu_simulate (demo, 'StopTime', 3, 'Instances', 2, ...
                      'Inputs', {struct('force', 0), struct('force', 3)}, ...
                      'StartValues', {struct('mass', 1), struct('mass', 2)});
  csv = runner (demo, ['--stop 3 --instances 2 --input inst1:force=0 --input inst2:force=3 ', ...
                       '--start-value inst1:mass=1 --start-value inst2:mass=2']);
  assert (numel (r) == 2);
  sameBits (r(1), csv{1});
  sameBits (r(2), csv{2});
  assert (! isequal (r(1).position, r(2).position));
end

function caseTwoFmus (demo, lag, decay)
  first = vtfmu_simulate (demo, 'StopTime', 2, 'Inputs', struct ('force', 2));
  if ! isempty (decay)
    % A plain C FMU, not ours: Integer and Boolean outputs too.
    d = vtfmu_simulate (decay, 'Inputs', struct ('u', 0.5), 'StartValues', struct ('k', 2), ...
                        'Record', {'x', 'steps', 'positive', 'der(x)'});
    sameBits (d, runner (decay, '--input u=0.5 --start-value k=2 --record "x,steps,positive,der(x)"'));
    assert (d.steps(end) == 30 && all (d.positive == 1));
    assert (strcmp (d.Properties.VariableUnits{5}, 'm/s') && strcmp (d.Properties.FmuNames{5}, 'der(x)'));
  end
  l = vtfmu_simulate (lag, 'Inputs', struct ('u', 2), 'StartValues', struct ('T', 0.25, 'K', 3));
  sameBits (l, runner (lag, '--input u=2 --start-value T=0.25 --start-value K=3'));
  again = vtfmu_simulate (demo, 'StopTime', 2, 'Inputs', struct ('force', 2));
  assert (isequal (again, first), 'the demo ran differently after the other FMUs');
end

function caseAfterErrors (demo, lag)
  % The model refuses its parameters at initialisation.
  expectError ('vtfmu:initialize', 'time constant T = -1.0 must be positive', ...
               @() vtfmu_simulate (lag, 'StartValues', struct ('T', -1)));
  % A step whose output becomes NaN (inf - inf).
  expectError ('vtfmu:step', 'output ''y'' is NaN', ...
               @() vtfmu_simulate (lag, 'StartValues', struct ('K', 1e308), 'Inputs', struct ('u', 10)));
  r = vtfmu_simulate (lag, 'Inputs', struct ('u', 1), 'StartValues', struct ('T', 0.5));
  sameBits (r, runner (lag, '--input u=1 --start-value T=0.5'));
  r = vtfmu_simulate (demo, 'StopTime', 1, 'Inputs', struct ('force', 2));
  sameBits (r, runner (demo, '--stop 1 --input force=2'));
end

function caseIdentifiers (demo, decay)
  expectError ('vtfmu:option', 'unknown option', @() vtfmu_simulate (demo, 'StopTme', 1));
  expectError ('vtfmu:option', 'finite number', @() vtfmu_simulate (demo, 'StopTime', Inf));
  expectError ('vtfmu:option', 'before the start', @() vtfmu_simulate (demo, 'StartTime', 2, 'StopTime', 1));
  expectError ('vtfmu:record', 'no variable ''nope''', @() vtfmu_simulate (demo, 'Record', 'nope'));
  expectError ('vtfmu:record', 'no variable ''z*''', @() vtfmu_simulate (demo, 'Record', {'z*'}));
  expectError ('vtfmu:input', 'set it with ''StartValues''', @() vtfmu_simulate (demo, 'Inputs', struct ('mass', 1)));
  expectError ('vtfmu:fmu', 'no FMU file', @() vtfmu_simulate ('no-such.fmu'));
  % An FMU whose Java settings the library refuses: fmi2Instantiate fails
  % with the library's message.
  work = fullfile (getenv ('VTFMU_WORK'), 'broken');
  unzip (demo, work);
  fid = fopen (fullfile (work, 'resources', 'vtfmu-jvm.properties'), 'a');
  fprintf (fid, 'no.such.key = 1\n');
  fclose (fid);
  broken = fullfile (getenv ('VTFMU_WORK'), 'broken.fmu');
  here = pwd ();
  cd (work);
  zip (broken, {'modelDescription.xml', 'binaries', 'resources'});
  cd (here);
  expectError ('vtfmu:instantiate', 'no.such.key', @() vtfmu_simulate (broken, 'StopTime', 1));
  % Not an FMU at all.
  expectError ('vtfmu:unpack', 'cannot unpack', @() vtfmu_simulate (fullfile (getenv ('VTFMU_TEST_DIR'), 'toolbox_cases.m')));
  if ! isempty (decay)
    % The plain C FMU refuses a negative rate at initialisation with its own message.
    try
      vtfmu_simulate (decay, 'StartValues', struct ('k', -1));
    catch err
      assert (strncmp (err.identifier, 'vtfmu:', 6), err.identifier);
    end
  end
end

function caseLogging (demo)
  text = evalc ('r = vtfmu_simulate (demo, ''StopTime'', 0.05, ''Logging'', {''logFmiCall''});');
  assert (! isempty (strfind (text, 'inst1 [OK] logFmiCall')), 'no logFmiCall lines in:\n%s', text);
  sameBits (r, runner (demo, '--stop 0.05'));
  text = evalc ('vtfmu_simulate (demo, ''StopTime'', 0.05);');
  assert (isempty (strfind (text, 'logFmiCall')), 'logging without being asked:\n%s', text);
  expectError ('vtfmu:option', 'no log category', @() vtfmu_simulate (demo, 'Logging', 'logNothing'));
end

function caseUnpackedOnce (demo, lag)
  % Both were run before: no new folder for either, however often.
  folders = @() numel (glob (fullfile (tempdir (), 'vtfmu-*', 'fmu*')));
  before = folders ();
  assert (before >= 2, 'only %d unpacked FMUs in %s', before, tempdir ());
  vtfmu_info (demo);
  vtfmu_simulate (demo, 'StopTime', 0.1);
  vtfmu_simulate (lag, 'StopTime', 0.1);
  assert (folders () == before, '%d unpacked FMUs, %d before', folders (), before);
  % A copy elsewhere is another file: unpacked once more.
  copy = fullfile (getenv ('VTFMU_WORK'), 'copy.fmu');
  copyfile (demo, copy);
  vtfmu_simulate (copy, 'StopTime', 0.1);
  vtfmu_simulate (copy, 'StopTime', 0.1);
  assert (folders () == before + 1);
end

function caseReadme (demo)
  % The README's session, with this build's toolbox and demo FMU for the
  % project folder's, drawn into an invisible figure.
  text = fileread (getenv ('VTFMU_README'));
  block = regexp (text, '## From Octave or MATLAB.*?```matlab\n(.*?)```', 'tokens', 'once');
  assert (! isempty (block), 'no session in the README');
  lines = strsplit (block{1}, "\n");
  assert (numel (lines) <= 11, 'the session has %d lines', numel (lines) - 1);
  lines = regexprep (lines, '^addpath\(.*', '');
  lines = regexprep (lines, '^fmu = .*', sprintf ('fmu = ''%s'';', demo));
  figure ('visible', 'off');
  evalc (strjoin (lines, "\n"));
  assert (exist ('r', 'var') && numel (r.time) == 1001 && strcmp (u{2}, 'm'));
  close all;
end

function caseEnder (ender)
  % Constants of every type, a String parameter; the FMU asks to end before
  % the step that would pass endTime (0.55): the rows end at 0.5, as
  % vtfmu-run's.
  args = {'Record', {'x', 'steps', 'note', 'level', 'gain'}, ...
          'Inputs', struct('tag', 't1', 'gain', 3, 'on', true), 'StartValues', struct('label', 'L')};
  text = evalc ('r = vtfmu_simulate (ender, args{:});');
  sameBits (r, runner (ender, '--record x,steps,note,level,gain --input tag=t1 --input gain=3 --input on=true --start-value label=L'));
  assert (r.time(end) == 0.5 && r.steps(end) == 5 && strcmp (r.note{end}, 'L/t1/5') && r.level(end) == 1.5);
  assert (! isempty (strfind (text, 'asked to end the simulation at t = 0.5')), text);
  % Integer and Boolean series are held.
  r = vtfmu_simulate (ender, 'Record', {'level', 'gain'}, 'StepSize', 0.05, ...
                      'Inputs', struct ('time', [0; 0.2; 0.2; 0.4], 'gain', [1; 1; 4; 5], 'on', [1; 1; 1; 0]));
  file = fullfile (getenv ('VTFMU_WORK'), 'ender.csv');
  fid = fopen (file, 'w');
  fprintf (fid, 'time,gain,on\n0,1,1\n0.2,1,1\n0.2,4,1\n0.4,5,0\n');
  fclose (fid);
  sameBits (r, runner (ender, sprintf ('--record level,gain --step 0.05 --input-file "%s"', file)));
  expectError ('vtfmu:input', 'Integer', @() vtfmu_simulate (ender, 'Inputs', struct ('gain', 1.5)));
  expectError ('vtfmu:input', 'not a valid Integer', ...
               @() vtfmu_simulate (ender, 'Inputs', struct ('time', [0; 0.3], 'gain', [1; 2.5])));
  expectError ('vtfmu:input', 'String input', ...
               @() vtfmu_simulate (ender, 'Inputs', struct ('time', [0; 1], 'tag', [1; 2])));
  % The FMU's warning reaches the command window with its control
  % characters escaped.
  [~, text] = evalc_with_stderr (@() vtfmu_simulate (ender));
  assert (! isempty (strfind (text, 'initialised with \x1b[31m a control sequence')), text);
  assert (! any (text == char (27)), 'a raw escape character reached the output');
end

function [r, text] = evalc_with_stderr (f)
  % Octave's evalc takes what goes to stdout; warnings go to stderr, so
  % they are turned into output for the call.
  old = warning ('query', 'vtfmu:fmuWarning');
  cleanup = onCleanup (@() warning (old.state, 'vtfmu:fmuWarning'));
  lastwarn ('');
  r = [];
  text = evalc ('r = f ();');
  [message, id] = lastwarn ();
  if strcmp (id, 'vtfmu:fmuWarning')
    text = [text, message];
  end
end

function caseNoCompiler (decay)
  expectError ('vtfmu:compile', 'no C compiler', @() vtfmu_simulate (decay));
  assert (isempty (glob (fullfile (getenv ('VTFMU_TOOLBOX'), 'private', 'vtfmu_gateway.mex'))));
end

function caseFirstUse (decay)
  text = evalc ('r = vtfmu_simulate (decay, ''Inputs'', struct (''u'', 1));');
  assert (! isempty (strfind (text, 'building the MEX gateway')), text);
  assert (! isempty (glob (fullfile (getenv ('VTFMU_TOOLBOX'), 'private', 'vtfmu_gateway.mex'))));
  sameBits (r, runner (decay, '--input u=1'));
end

function caseInterrupt (demo)
  % Ctrl+C (SIGINT) in the middle of a long run: the run stops between two
  % steps, its instance is freed, and the next run works. The interrupt
  % unwinds past any try/catch; the cleanup block below still runs.
  vtfmu_simulate (demo, 'StopTime', 0.1);
  system (sprintf ('(sleep 1; kill -INT %d) &', getpid ()));
  started = tic ();
  unwind_protect
    vtfmu_simulate (demo, 'StopTime', 5e4, 'StepSize', 0.01, 'OutputInterval', 10);
    printf ('FAIL: the run was not interrupted\n');
  unwind_protect_cleanup
    took = toc (started);
    left = vtfmu_live ();
    if isempty (left) && took < 5
      printf ('PASS: Ctrl+C stopped the run after %.1f s and freed its instance\n', took);
    else
      printf ('FAIL: after Ctrl+C (%.1f s) %d instance(s) are left\n', took, numel (left));
    end
    r = vtfmu_simulate (demo, 'StopTime', 1, 'Inputs', struct ('force', 2));
    try
      sameBits (r, runner (demo, '--stop 1 --input force=2'));
      assert (javaWorks (), 'Octave''s own Java no longer answers');
      printf ('PASS: the next run matches vtfmu-run; Octave''s Java answers\n');
    catch err
      printf ('FAIL: the next run: %s\n', err.message);
    end
    exit (0);
  end_unwind_protect
end
