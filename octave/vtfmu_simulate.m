function result = vtfmu_simulate(fmu, varargin)
% VTFMU_SIMULATE  Co-simulate an FMI 2.0 co-simulation FMU.
%
%   r = vtfmu_simulate('model.fmu')
%   r = vtfmu_simulate('model.fmu', 'StopTime', 10, 'StepSize', 0.01, ...
%                      'Inputs', struct('force', 2), 'StartValues', struct('mass', 2))
%
% Options (name-value, names in any case):
%   'StartTime', 'StopTime', 'StepSize'  the run; defaults from the FMU's
%                      DefaultExperiment, else 0, start + 10 and (stop - start) / 500
%   'OutputInterval'   time between recorded rows, a whole multiple of the step
%                      (given alone, it is also the step unless the step divides it)
%   'Inputs'           constants: struct('force', 2); or a time series: a struct
%                      with a 'time' column and one column per input, a table or
%                      timetable (MATLAB), or a matrix [time, u1, u2, ...] whose
%                      columns are the model's inputs in order or those named by
%                      'InputNames'. Real inputs are interpolated linearly between
%                      rows ('Interpolation', 'hold' holds them), others held; a
%                      time given twice is a jump. Outside the series the first
%                      or last row holds.
%   'InputNames'       the names of a matrix's input columns
%   'StartValues'      parameters and settable start values: struct('mass', 2)
%   'Record'           names or patterns (* ? [...]) of the variables to record;
%                      default: the outputs
%   'Instances'        N instances of the FMU, stepped together; 'Inputs' and
%                      'StartValues' may then be a cell array with one per instance
%   'Logging'          true, or the FMU's log categories (char or cellstr): the
%                      FMU's messages are shown
%   'Tolerance'        passed to fmi2SetupExperiment (default: the FMU's)
%   'ResultType'       'struct' (Octave's default) or 'table' (MATLAB's default)
%
% The result has one field per recorded variable and 'time' (r.time,
% r.position, ...), as columns; names that are no valid field names are made
% valid (der(x) -> der_x_). r.Properties holds VariableNames, VariableUnits
% and VariableDescriptions as a table's Properties do. With several
% instances the result is a struct array (tables: a cell array), one per
% instance.
%
% Failures are errors with an identifier (vtfmu:instantiate, vtfmu:setup,
% vtfmu:initialize, vtfmu:step, vtfmu:input, vtfmu:startValue, vtfmu:record,
% vtfmu:option, vtfmu:load, vtfmu:unpack, vtfmu:description, vtfmu:compile)
% whose text carries the FMU's messages. Whatever the run made is freed when
% it ends, fails or is interrupted (Ctrl+C stops it between two steps).
%
% See also VTFMU_INFO.

  try
    result = simulate(fmu, varargin);
  catch err
    % Octave puts the MEX file's name before its errors' texts; the caller
    % needs the reason, not which of our functions raised it.
    if strncmp(err.message, 'vtfmu_gateway: ', 15)
      err = struct('identifier', err.identifier, 'message', err.message(16:end), 'stack', err.stack);
    end
    rethrow(err);
  end
end

function result = simulate(fmu, args)
  opts = parseOptions(args);
  f = vtfmu_open(fmu, true);
  md = f.description;
  vars = md.variables;
  n = opts.Instances;

  % The time grid, as vtfmu-run makes it: t_k = start + k * step, the last
  % point moved onto stop.
  start = pick(opts.StartTime, md.defaultStart, 0);
  stop = pick(opts.StopTime, md.defaultStop, start + 10);
  if isempty(opts.StepSize)
    if ~isempty(md.defaultStep)
      step = md.defaultStep;
    elseif stop > start
      step = (stop - start) / 500;
    else
      step = 1;
    end
    if ~isempty(opts.OutputInterval) && step > 0 && isempty(stepsPerRow(opts.OutputInterval, step))
      step = opts.OutputInterval;
    end
  else
    step = opts.StepSize;
  end
  times = timeGrid(start, stop, step);
  steps = numel(times) - 1;
  stride = 1;
  if ~isempty(opts.OutputInterval)
    stride = stepsPerRow(opts.OutputInterval, step);
    if isempty(stride)
      error('vtfmu:option', 'OutputInterval %.17g is not a whole multiple of the step %.17g', ...
             opts.OutputInterval, step);
    end
  end
  tolerance = pick(opts.Tolerance, md.defaultTolerance, []);

  recorded = selectRecorded(vars, opts.Record);
  inputs = perInstance(opts.Inputs, n, 'Inputs');
  starts = perInstance(opts.StartValues, n, 'StartValues');
  bindings = cell(1, n);
  settings = cell(1, n);
  for i = 1:n
    bindings{i} = bindInputs(vars, inputs{i}, opts, times);
    settings{i} = bindStartValues(vars, starts{i});
  end
  [loggingOn, categories] = loggingChoice(opts.Logging, md);

  % Rows: every stride-th point and the last one.
  isRow = false(1, steps + 1);
  isRow(1:stride:end) = true;
  isRow(end) = true;
  rowTimes = times(isRow);

  % Whatever this run instantiates is freed when it ends, however it ends
  % (an error, Ctrl+C between two steps).
  before = vtfmu_gateway('live');
  cleanup = onCleanup(@() freeNew(before));

  ids = zeros(1, n);
  for i = 1:n
    ids(i) = vtfmu_gateway('instantiate', f.library, sprintf('inst%d', i), md.guid, f.resourceUri, loggingOn);
    if ~isempty(categories)
      vtfmu_gateway('debugLogging', ids(i), loggingOn, categories);
    end
  end

  recTypes = typeLetters(vars(recorded));
  recRefs = [vars(recorded).valueReference];
  % One array for all instances' rows, filled in place (a matrix inside a
  % cell would be copied on every row); texts only when a String is recorded.
  nRec = numel(recorded);
  rows = zeros(numel(rowTimes), nRec, n);
  withTexts = any(recTypes == 's');
  texts = cell(numel(rowTimes) * withTexts, nRec, n);
  series = cell(1, n);
  for i = 1:n
    b = bindings{i};
    series{i} = b.series;
    setValues(ids(i), vars, settings{i}.index, settings{i}.value);
    % Before initialisation every input gets a value: its binding's, or its
    % start value.
    setValues(ids(i), vars, [b.index, b.unboundIndex], [b.initial, b.unboundValue]);
    vtfmu_gateway('plan', ids(i), typeLetters(vars(b.varying)), [vars(b.varying).valueReference], ...
                   recTypes, recRefs);
    if isempty(tolerance)
      vtfmu_gateway('setup', ids(i), false, 0, start, true, stop);
    else
      vtfmu_gateway('setup', ids(i), true, tolerance, start, true, stop);
    end
    vtfmu_gateway('enterInit', ids(i));
    vtfmu_gateway('exitInit', ids(i));
    [row, txt] = vtfmu_gateway('row', ids(i));
    rows(1, :, i) = row;
    if withTexts
      texts(1, :, i) = txt;
    end
  end

  % The steps go in batches of about 50 ms inside the gateway: between two
  % batches the interpreter sees Ctrl+C (a run stops between two steps).
  taken = 1;
  ended = false;
  going = true(1, n);
  k = 1;
  while k <= steps
    if withTexts
      [done, going, batch, batchTexts] = vtfmu_gateway('run', ids, times, k, series, isRow, 0.05);
    else
      [done, going, batch] = vtfmu_gateway('run', ids, times, k, series, isRow, 0.05);
    end
    m = size(batch, 1);
    rows(taken + (1:m), :, :) = batch;
    if withTexts
      texts(taken + (1:m), :, :) = batchTexts;
    end
    taken = taken + m;
    k = k + done;
    if ~all(going)
      % The last row is where the run ended, on the grid or not; an
      % instance that asked to end has no state there.
      ended = true;
      rowTimes(taken) = times(k);
      endedAt = times(k - 1);   % where the refused step began
      break;
    end
  end
  for i = 1:n
    vtfmu_gateway('terminate', ids(i));
  end
  for i = 1:n
    vtfmu_gateway('free', ids(i));
  end
  if ended
    fprintf('vtfmu_simulate: the FMU asked to end the simulation at t = %.17g\n', endedAt);
  end
  kept = repmat(taken, 1, n);
  kept(~going) = taken - 1;

  out = cell(1, n);
  for i = 1:n
    if withTexts
      recordedTexts = texts(1:kept(i), :, i);
    else
      recordedTexts = cell(kept(i), nRec);
    end
    out{i} = makeResult(md, vars(recorded), reshape(rowTimes(1:kept(i)), [], 1), rows(1:kept(i), :, i), recordedTexts, ...
                         bindings{i}, recorded, sprintf('inst%d', i), opts.ResultType);
  end
  if strcmp(opts.ResultType, 'table')
    if n == 1
      result = out{1};
    else
      result = out;
    end
  else
    result = [out{:}];
  end
end

% ---- options ---------------------------------------------------------------

function opts = parseOptions(args)
  opts = struct('StartTime', [], 'StopTime', [], 'StepSize', [], 'OutputInterval', [], ...
                 'Inputs', [], 'InputNames', [], 'Interpolation', 'linear', 'StartValues', [], ...
                 'Record', [], 'Instances', 1, 'Logging', false, 'Tolerance', [], ...
                 'ResultType', defaultResultType());
  names = fieldnames(opts);
  if mod(numel(args), 2) ~= 0
    error('vtfmu:option', 'options come as name-value pairs');
  end
  for k = 1:2:numel(args)
    if ~ischar(args{k})
      error('vtfmu:option', 'option %d: a name was expected', (k + 1) / 2);
    end
    hit = find(strcmpi(names, args{k}), 1);
    if isempty(hit)
      error('vtfmu:option', 'unknown option ''%s''; the options are %s', args{k}, strjoin(names', ', '));
    end
    opts.(names{hit}) = args{k + 1};
  end
  for name = {'StartTime', 'StopTime', 'StepSize', 'OutputInterval', 'Tolerance'}
    v = opts.(name{1});
    if ~isempty(v) && ~(isnumeric(v) && isscalar(v) && isreal(v) && isfinite(v))
      error('vtfmu:option', '''%s'' must be a finite number', name{1});
    end
    opts.(name{1}) = double(v);
  end
  if ~isempty(opts.StepSize) && ~(opts.StepSize > 0)
    error('vtfmu:option', '''StepSize'' must be greater than 0');
  end
  if ~isempty(opts.OutputInterval) && ~(opts.OutputInterval > 0)
    error('vtfmu:option', '''OutputInterval'' must be greater than 0');
  end
  v = opts.Instances;
  if ~(isnumeric(v) && isscalar(v) && v >= 1 && v == round(v))
    error('vtfmu:option', '''Instances'' must be a whole number, at least 1');
  end
  opts.Instances = double(v);
  if ~any(strcmpi(opts.Interpolation, {'linear', 'hold'}))
    error('vtfmu:option', '''Interpolation'' is ''linear'' or ''hold''');
  end
  opts.Interpolation = lower(opts.Interpolation);
  if ~any(strcmpi(opts.ResultType, {'struct', 'table'}))
    error('vtfmu:option', '''ResultType'' is ''struct'' or ''table''');
  end
  opts.ResultType = lower(opts.ResultType);
  if strcmp(opts.ResultType, 'table') && exist('OCTAVE_VERSION', 'builtin')
    error('vtfmu:option', 'Octave has no tables; use ''ResultType'', ''struct''');
  end
end

function t = defaultResultType()
  if exist('OCTAVE_VERSION', 'builtin')
    t = 'struct';
  else
    t = 'table';
  end
end

function v = pick(given, fromModel, fallback)
  if ~isempty(given)
    v = given;
  elseif ~isempty(fromModel)
    v = fromModel;
  else
    v = fallback;
  end
end

function list = perInstance(value, n, what)
  % With several instances a cell array gives one entry per instance.
  if n > 1 && iscell(value) && isvector(value) && ~iscellstr(value(1))
    if numel(value) ~= n
      error('vtfmu:option', '''%s'' as a cell array needs one entry per instance (%d)', what, n);
    end
    list = value(:)';
  else
    list = repmat({value}, 1, n);
  end
end

% ---- the time grid ------------------------------------------------------------

function times = timeGrid(start, stop, step)
  if stop < start
    error('vtfmu:option', 'the stop time %.17g lies before the start time %.17g', stop, start);
  end
  if ~(step > 0)
    error('vtfmu:option', 'the step size must be greater than 0');
  end
  ratio = (stop - start) / step;
  if ~(ratio <= 1e8)
    error('vtfmu:option', 'the run would take more than 1e8 steps; use a larger step');
  end
  % A remainder below a millionth of a step is rounding, not a step of its own.
  whole = floor(ratio);
  if ratio - whole > 1e-6
    whole = whole + 1;
  end
  steps = whole;
  if steps > 1 && start + (steps - 1) * step >= stop
    steps = steps - 1;
  end
  times = start + (0:steps)' * step;
  times(end) = stop;
end

function stride = stepsPerRow(interval, step)
  % [] when the interval is no whole multiple of the step.
  ratio = interval / step;
  whole = round(ratio);
  if whole < 1 || abs(ratio - whole) > 1e-9 * max(1, whole) || whole > 1e15
    stride = [];
  else
    stride = whole;
  end
end

% ---- variables ---------------------------------------------------------------

function k = findVariable(vars, name)
  % By its name, else by the valid field name made of it (der_x_ for der(x)).
  k = find(strcmp({vars.name}, name), 1);
  if isempty(k)
    valid = cellfun(@validName, {vars.name}, 'UniformOutput', false);
    k = find(strcmp(valid, name), 1);
  end
end

function v = validName(name)
  v = matlab.lang.makeValidName(name);
end

function recorded = selectRecorded(vars, names)
  if isempty(names)
    recorded = find(strcmp({vars.causality}, 'output'));
    return;
  end
  if ischar(names)
    names = {names};
  end
  if ~iscellstr(names)
    error('vtfmu:record', '''Record'' takes a name or a cell array of names and patterns');
  end
  recorded = [];
  for k = 1:numel(names)
    name = names{k};
    hit = findVariable(vars, name);
    if ~isempty(hit)
      if strcmp(vars(hit).causality, 'independent')
        error('vtfmu:record', '''%s'' is the independent variable, which is the time column', name);
      end
      matched = hit;
    else
      matched = [];
      if any(ismember('*?[', name))
        pattern = ['^', globToRegexp(name), '$'];
        matched = find(~cellfun(@isempty, regexp({vars.name}, pattern, 'once')) & ...
                        ~strcmp({vars.causality}, 'independent'));
      end
      if isempty(matched)
        error('vtfmu:record', 'the model has no variable ''%s''', name);
      end
    end
    recorded = [recorded, setdiff(matched, recorded, 'stable')]; %#ok<AGROW>
  end
end

function r = globToRegexp(glob)
  % * ? [...] [!...] as a shell reads them; everything else literal.
  r = '';
  k = 1;
  while k <= numel(glob)
    c = glob(k);
    if c == '*'
      r = [r, '.*']; %#ok<AGROW>
    elseif c == '?'
      r = [r, '.']; %#ok<AGROW>
    elseif c == '[' && any(glob(k+1:end) == ']')
      close = k + find(glob(k+1:end) == ']', 1);
      body = glob(k+1:close-1);
      if ~isempty(body) && body(1) == '!'
        body(1) = '^';
      end
      body = strrep(body, '\', '\\');
      r = [r, '[', body, ']']; %#ok<AGROW>
      k = close;
    else
      r = [r, regexptranslate('escape', c)]; %#ok<AGROW>
    end
    k = k + 1;
  end
end

function letters = typeLetters(vars)
  letters = repmat('r', 1, numel(vars));
  for k = 1:numel(vars)
    switch vars(k).type
      case 'Real', letters(k) = 'r';
      case {'Integer', 'Enumeration'}, letters(k) = 'i';
      case 'Boolean', letters(k) = 'b';
      otherwise, letters(k) = 's';
    end
  end
end

function v = parseStart(var, text)
  % A start value as written in the description.
  switch var.type
    case 'String'
      v = text;
    case 'Boolean'
      v = double(any(strcmp(text, {'true', '1'})));
    otherwise
      v = str2double(text);
  end
end

function v = checkValue(var, value, what)
  % A value the user gave, for var's type. WHAT: 'input' or 'startValue'.
  id = ['vtfmu:', what];
  if strcmp(var.type, 'String')
    if ~ischar(value)
      error(id, '%s ''%s'' is a String: give a text', what, var.name);
    end
    v = value;
    return;
  end
  if islogical(value)
    value = double(value);
  end
  if ~(isnumeric(value) && isscalar(value) && isreal(value) && isfinite(value))
    error(id, '%s ''%s'' needs a finite number', what, var.name);
  end
  v = double(value);
  if strcmp(var.type, 'Boolean') && ~(v == 0 || v == 1)
    error(id, '%s ''%s'' is a Boolean: give true, false, 1 or 0', what, var.name);
  end
  if any(strcmp(var.type, {'Integer', 'Enumeration'})) && (v ~= round(v) || abs(v) > 2147483647)
    error(id, '%s ''%s'' is an Integer: give a whole number', what, var.name);
  end
end

function setValues(id, vars, index, values)
  % One call per type, Real, Integer, Boolean, String, in the order given.
  if isempty(index)
    return;
  end
  letters = typeLetters(vars(index));
  for type = 'ribs'
    sel = find(letters == type);
    if isempty(sel)
      continue;
    end
    refs = [vars(index(sel)).valueReference];
    if type == 's'
      vtfmu_gateway('set', id, type, refs, values(sel));
    else
      vtfmu_gateway('set', id, type, refs, [values{sel}]);
    end
  end
end

% ---- start values ------------------------------------------------------------

function s = bindStartValues(vars, given)
  [names, values] = namedValues(given, 'StartValues');
  s = struct('index', [], 'value', {{}});
  for k = 1:numel(names)
    hit = findVariable(vars, names{k});
    if isempty(hit)
      error('vtfmu:startValue', 'StartValues: the model has no variable ''%s''', names{k});
    end
    why = whyStartNotSettable(vars(hit));
    if ~isempty(why)
      error('vtfmu:startValue', 'StartValues: ''%s'' is %s', vars(hit).name, why);
    end
    if any(s.index == hit)
      error('vtfmu:startValue', 'StartValues: ''%s'' is given twice', vars(hit).name);
    end
    s.index(end+1) = hit;
    s.value{end+1} = checkValue(vars(hit), values{k}, 'startValue');
  end
  [s.index, order] = sort(s.index);
  s.value = s.value(order);
end

function why = whyStartNotSettable(v)
  why = '';
  if strcmp(v.variability, 'constant')
    why = 'a constant';
    return;
  end
  switch v.causality
    case 'parameter'
    case 'input'
      why = 'an input; give it with ''Inputs''';
    case {'output', 'local'}
      initial = v.initial;
      if isempty(initial)
        initial = 'calculated';
      end
      if ~any(strcmp(initial, {'exact', 'approx'}))
        kind = 'an output';
        if strcmp(v.causality, 'local')
          kind = 'a local variable';
        end
        why = sprintf('%s the model computes (initial="%s"); it takes no start value', kind, initial);
      end
    case 'calculatedParameter'
      why = 'a calculated parameter, which the model computes';
    case 'independent'
      why = 'the independent variable (time); use ''StartTime''';
    otherwise
      why = 'not settable';
  end
end

function [names, values] = namedValues(given, what)
  % A struct of values by name, or a cell array {name, value; ...}.
  names = {};
  values = {};
  if isempty(given)
    return;
  end
  if isstruct(given) && isscalar(given)
    names = fieldnames(given)';
    values = struct2cell(given)';
  elseif iscell(given) && size(given, 2) == 2 && iscellstr(given(:, 1))
    names = given(:, 1)';
    values = given(:, 2)';
  else
    error('vtfmu:option', '''%s'' takes a struct such as struct(''mass'', 2), or {name, value; ...}', what);
  end
end

% ---- inputs ------------------------------------------------------------------

function b = bindInputs(vars, given, opts, times)
  % Which input gets what: constants (set once before initialisation) or a
  % time series (set before every step at the step's start).
  steps = numel(times) - 1;
  b = struct('index', [], 'initial', {{}}, 'varying', [], 'series', zeros(steps, 0), ...
              'recordedAt', [], 'unboundIndex', [], 'unboundValue', {{}});
  b.column = struct('index', {}, 'time', {}, 'values', {}, 'hold', {});
  if isempty(given)
    names = {};
  elseif isSeries(given)
    [t, names, columns] = seriesColumns(given, opts.InputNames, vars);
    for k = 1:numel(names)
      hit = requireInput(vars, names{k});
      if strcmp(vars(hit).type, 'String')
        error('vtfmu:input', 'Inputs: ''%s'' is a String input, which a numeric time series cannot give', names{k});
      end
      hold = strcmp(opts.Interpolation, 'hold') || ~strcmp(vars(hit).type, 'Real');
      atSteps = valuesAt(t, columns(:, k), times(1:end-1), hold);
      checkHeld(vars(hit), atSteps, names{k});
      b.index(end+1) = hit;
      b.initial{end+1} = valuesAt(t, columns(:, k), times(1), hold);
      b.varying(end+1) = hit;
      b.series(:, end+1) = atSteps;
      b.column(end+1) = struct('index', hit, 'time', t, 'values', columns(:, k), 'hold', hold);
    end
  else
    [names, values] = namedValues(given, 'Inputs');
    for k = 1:numel(names)
      hit = requireInput(vars, names{k});
      if any(b.index == hit)
        error('vtfmu:input', 'Inputs: ''%s'' is given twice', vars(hit).name);
      end
      b.index(end+1) = hit;
      b.initial{end+1} = checkValue(vars(hit), values{k}, 'input');
    end
  end
  % Model order, as vtfmu-run sets them.
  [b.index, order] = sort(b.index);
  b.initial = b.initial(order);
  [b.varying, order] = sort(b.varying);
  b.series = b.series(:, order);
  for k = find(strcmp({vars.causality}, 'input'))
    if ~any(b.index == k) && ~isempty(vars(k).start)
      b.unboundIndex(end+1) = k;
      b.unboundValue{end+1} = parseStart(vars(k), vars(k).start);
    end
  end
end

function yes = isSeries(given)
  % A struct is a series when it has a 'time' column.
  yes = isnumeric(given) || isTableLike(given) || ...
        (isstruct(given) && isscalar(given) && isfield(given, 'time'));
end

function yes = isTableLike(given)
  yes = (exist('istable', 'builtin') || exist('istable', 'file')) && istable(given);
  yes = yes || ((exist('istimetable', 'builtin') || exist('istimetable', 'file')) && istimetable(given));
end

function [t, names, columns] = seriesColumns(given, inputNames, vars)
  if isnumeric(given)
    if size(given, 2) < 2
      error('vtfmu:input', 'Inputs: a matrix needs a time column and at least one input column');
    end
    t = double(given(:, 1));
    columns = double(given(:, 2:end));
    if isempty(inputNames)
      inputs = find(strcmp({vars.causality}, 'input'));
      if numel(inputs) ~= size(columns, 2)
        error('vtfmu:input', ['Inputs: the matrix has %d input columns and the model %d inputs; ', ...
               'name the columns with ''InputNames'''], size(columns, 2), numel(inputs));
      end
      names = {vars(inputs).name};
    else
      if ischar(inputNames)
        inputNames = {inputNames};
      end
      if ~iscellstr(inputNames) || numel(inputNames) ~= size(columns, 2)
        error('vtfmu:input', 'Inputs: ''InputNames'' must name each of the %d input columns', size(columns, 2));
      end
      names = inputNames(:)';
    end
  elseif isstruct(given)
    t = double(given.time(:));
    names = setdiff(fieldnames(given)', {'time'}, 'stable');
    columns = zeros(numel(t), numel(names));
    for k = 1:numel(names)
      c = given.(names{k});
      if ~(isnumeric(c) || islogical(c)) || numel(c) ~= numel(t)
        error('vtfmu:input', 'Inputs: the column ''%s'' needs one number per time (%d)', names{k}, numel(t));
      end
      columns(:, k) = double(c(:));
    end
  else
    % A MATLAB table (a 'time' or 'Time' column, else the first) or timetable.
    if istimetable(given)
      rt = given.Properties.RowTimes;
      if isduration(rt)
        rt = seconds(rt);
      end
      t = double(rt(:));
      names = given.Properties.VariableNames;
    else
      names = given.Properties.VariableNames;
      tc = find(strcmpi(names, 'time'), 1);
      if isempty(tc)
        tc = 1;
      end
      t = double(given.(names{tc}));
      names(tc) = [];
    end
    columns = zeros(numel(t), numel(names));
    for k = 1:numel(names)
      columns(:, k) = double(given.(names{k}));
    end
  end
  if isempty(t) || any(~isfinite(t)) || any(diff(t) < 0)
    error('vtfmu:input', 'Inputs: the times must be finite and never decrease');
  end
  if any(~isfinite(columns(:)))
    error('vtfmu:input', 'Inputs: the values must be finite numbers');
  end
end

function hit = requireInput(vars, name)
  hit = findVariable(vars, name);
  if isempty(hit)
    error('vtfmu:input', 'Inputs: the model has no variable ''%s''', name);
  end
  if ~strcmp(vars(hit).causality, 'input')
    hint = '';
    if strcmp(vars(hit).causality, 'parameter')
      hint = '; set it with ''StartValues''';
    end
    error('vtfmu:input', 'Inputs: ''%s'' is a %s, not an input%s', vars(hit).name, vars(hit).causality, hint);
  end
end

function v = valuesAt(t, values, at, hold)
  % The series at the (sorted) times AT: the last row whose time is <= at
  % (a time given twice: the later row), linear to the next row unless
  % held; before the first row the first, after the last the last. The
  % arithmetic is vtfmu-run's, so both give the same bits.
  at = at(:);
  nt = numel(t);
  % The number of rows with time <= each point, by a stable merge.
  [~, order] = sort([t(:); at]);
  isRowTime = [true(nt, 1); false(numel(at), 1)];
  count = cumsum(isRowTime(order));
  below = count(~isRowTime(order));
  [~, back] = sort(order(~isRowTime(order)));
  below = below(back);
  v = zeros(numel(at), 1);
  first = below == 0;
  v(first) = values(1);
  last = below == nt | (hold & ~first);
  v(last) = values(below(last));
  mid = ~first & ~last;
  i = below(mid);
  t0 = t(i);
  t1 = t(i + 1);
  w = (at(mid) - t0) ./ (t1 - t0);
  v(mid) = values(i) + w .* (values(i + 1) - values(i));
end

function checkHeld(var, values, name)
  if strcmp(var.type, 'Real')
    return;
  end
  bad = find(values ~= round(values) | (strcmp(var.type, 'Boolean') & values ~= 0 & values ~= 1), 1);
  if ~isempty(bad)
    error('vtfmu:input', 'Inputs: value %.17g of ''%s'' is not a valid %s', values(bad), name, var.type);
  end
end

% ---- logging -------------------------------------------------------------------

function [on, categories] = loggingChoice(logging, md)
  categories = {};
  if islogical(logging) || isnumeric(logging)
    on = isscalar(logging) && logical(logging);
    return;
  end
  if ischar(logging)
    logging = {logging};
  end
  if ~iscellstr(logging)
    error('vtfmu:option', '''Logging'' is true, false or the FMU''s log categories');
  end
  on = true;
  categories = logging;
  if ~isempty(md.logCategories)
    for k = 1:numel(categories)
      if ~any(strcmp(md.logCategories, categories{k}))
        error('vtfmu:option', 'Logging: the model has no log category ''%s'' (it has %s)', ...
               categories{k}, strjoin(md.logCategories, ', '));
      end
    end
  end
end

% ---- the result ----------------------------------------------------------------

function r = makeResult(md, recVars, times, rows, texts, b, recorded, instance, resultType)
  names = {recVars.name};
  fields = matlab.lang.makeUniqueStrings(cellfun(@validName, names, 'UniformOutput', false), ...
                                          {'time', 'Properties'});
  columns = cell(1, numel(names));
  for k = 1:numel(names)
    if strcmp(recVars(k).type, 'String')
      columns{k} = texts(:, k);
    else
      columns{k} = rows(:, k);
    end
    % An input the run drives is recorded as applied (its source at the row
    % time), as vtfmu-run records it.
    c = find([b.column.index] == recorded(k), 1);
    if ~isempty(c)
      columns{k} = valuesAt(b.column(c).time, b.column(c).values, times, b.column(c).hold);
    else
      hit = find(b.index == recorded(k), 1);
      if ~isempty(hit) && ~strcmp(recVars(k).type, 'String')
        columns{k} = repmat(b.initial{hit}, numel(times), 1);
      elseif ~isempty(hit)
        columns{k} = repmat({b.initial{hit}}, numel(times), 1);
      end
    end
  end
  units = [{'s'}, {recVars.unit}];
  descriptions = [{'time'}, {recVars.description}];
  for k = 1:numel(names)
    if ~strcmp(fields{k}, names{k})
      descriptions{k + 1} = strtrim(sprintf('%s: %s', names{k}, recVars(k).description));
    end
  end
  if strcmp(resultType, 'table')
    r = table(times, columns{:}, 'VariableNames', [{'time'}, fields]);
    r.Properties.VariableUnits = units;
    r.Properties.VariableDescriptions = descriptions;
    r.Properties.Description = sprintf('%s (%s)', md.modelName, instance);
  else
    r = struct('time', times);
    for k = 1:numel(fields)
      r.(fields{k}) = columns{k};
    end
    r.Properties = struct('VariableNames', {[{'time'}, fields]}, 'VariableUnits', {units}, ...
                           'VariableDescriptions', {descriptions}, 'FmuNames', {[{'time'}, names]}, ...
                           'Description', sprintf('%s (%s)', md.modelName, instance));
  end
end

function freeNew(before)
  % Frees the instances made since BEFORE: what a run leaves when it fails
  % or is interrupted.
  try
    live = vtfmu_gateway('live');
    for id = setdiff(live, before)
      vtfmu_gateway('free', id);
    end
  catch
  end
end
